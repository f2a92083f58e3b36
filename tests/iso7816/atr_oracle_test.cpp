// pcsc-tools' ATR_analysis as an oracle: for real ATRs of the list it installs, the fields it
// reads (protocols, Fi and Di, extra guard time, historical bytes, TCK, compact-TLV objects)
// must be the ones the kit's decoder reads.

#include "iso7816/atr.h"
#include "iso7816/atr_text.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

// Both readers are reduced to this form and compared as text, so they must spell values alike: Fi,
// Di and guard time in decimal, bytes as two uppercase hex digits with single spaces between them.
// A change of spelling on one side needs the same change on the other.
struct Fields {
    std::set<unsigned> protocols;
    std::string fi_di;  // "372 4", empty without TA1
    std::string guard_time;
    std::string historical;
    std::string tck;                       // "correct", "wrong XX" or empty
    std::vector<std::string> compact_tlv;  // "tag len" of each object read, up to a cut-short one

    bool operator==(const Fields&) const = default;
};

// GoogleTest prints both sides of a failed comparison through this operator.
std::ostream& operator<<(std::ostream& out, const Fields& fields) {
    out << "protocols";
    for (unsigned t : fields.protocols) out << " " << t;
    out << "; Fi Di " << fields.fi_di << "; N " << fields.guard_time << "; historical " << fields.historical << "; TCK "
        << fields.tck << "; compact-TLV";
    for (const auto& object : fields.compact_tlv) out << " [" << object << "]";
    return out;
}

// Joins the capture groups of the first match with spaces: "Fi=372, Di=4" becomes "372 4". No
// match gives an empty string, the same value as a field that was left unset.
std::string first_match(const std::string& text, const std::string& pattern) {
    std::smatch match;
    if (!std::regex_search(text, match, std::regex(pattern))) return {};
    std::string joined;
    for (std::size_t i = 1; i < match.size(); ++i) joined += (i > 1 ? " " : "") + match[i].str();
    return joined;
}

// Returns what a shell command writes to standard output. The exit status is dropped, and a pipe
// that can't be opened also gives an empty string, so callers can only tell output from no output.
// The unique_ptr closes the pipe with pclose on the way out.
std::string run(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string output;
    if (!pipe) return output;
    std::array<char, 4096> chunk{};
    while (std::fgets(chunk.data(), chunk.size(), pipe.get()) != nullptr) output += chunk.data();
    return output;
}

Fields oracle_fields(const std::string& atr) {
    // The quotes keep the spaced ATR together as one argument.
    std::string text = run("ATR_analysis '" + atr + "' 2>/dev/null");
    // Colour escape sequences could split the text that the patterns below look for, so they go
    // first.
    text = std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m"), "");
    // Drops the card names that follow this heading, so that their free text can't match a
    // pattern. If the heading is absent, find gives npos and the whole text is kept.
    text = text.substr(0, text.find("Possibly identified"));
    Fields fields;
    const std::regex protocol("Protocol T = ([0-9]+)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), protocol); it != std::sregex_iterator(); ++it) {
        const unsigned t = static_cast<unsigned>(std::stoul((*it)[1]));
        // T=15 marks global interface bytes and is not a transmission protocol.
        if (t != 15) fields.protocols.insert(t);
    }
    // An ATR that names no protocol offers T=0.
    if (fields.protocols.empty()) fields.protocols.insert(0);
    fields.fi_di = first_match(text, "Fi=([0-9]+), Di=([0-9]+)");
    fields.guard_time = first_match(text, "Extra guard time: ([0-9]+)");
    // The pattern ends on a hex digit, so trailing blanks stay out and the text equals the kit's
    // joined bytes.
    fields.historical = first_match(text, "Historical bytes: ?([0-9A-F ]*[0-9A-F])");
    if (text.find("correct checksum") != std::string::npos) fields.tck = "correct";
    const std::string expected = first_match(text, "WRONG CHECKSUM, expected ([0-9A-F]{2})");
    if (!expected.empty()) fields.tck = "wrong " + expected;
    const std::regex object("Tag: ([0-9A-F]), len: ([0-9A-F])");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), object); it != std::sregex_iterator(); ++it)
        fields.compact_tlv.push_back((*it)[1].str() + " " + (*it)[2].str());
    return fields;
}

// Steps three characters at a time, two digits and a separator: "3B 02" is read at 0 and 3.
// Comparing at + 1 with the size leaves out a lone last digit and copes with empty text.
std::vector<std::uint8_t> bytes_of(const std::string& spaced) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t at = 0; at + 1 < spaced.size(); at += 3)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(spaced.substr(at, 2), nullptr, 16)));
    return bytes;
}

std::string hex(std::uint8_t byte) {
    std::array<char, 4> text{};
    std::snprintf(text.data(), text.size(), "%02X", byte);
    return text.data();
}

// For 3B 90 18 01 89, T0 announces TA1 and TD1: TA1 18 gives "372 12", TD1 gives protocol 1, and
// TCK is correct because 90 ^ 18 ^ 01 = 89. Guard time, historical bytes and compact-TLV stay
// empty.
Fields kit_fields(const std::string& atr_text) {
    const auto bytes = bytes_of(atr_text);
    auto atr = iso7816::parse_atr(bytes);
    EXPECT_TRUE(atr.ok()) << atr_text << ": " << atr.failure().message();
    Fields fields;
    if (!atr) return fields;
    for (unsigned t : atr->protocols()) fields.protocols.insert(t);
    // Rates are filled in only when TA1 is present, to match the empty text the oracle side has
    // when no Fi line is printed. Indexing group 0 relies on a parsed ATR having a first group
    // even when T0 announces no interface bytes.
    if (atr->groups[0].ta) {
        const auto rates = iso7816::clock_rates(atr.value());
        fields.fi_di = std::to_string(rates.fi) + " " + std::to_string(rates.di);
    }
    if (atr->groups[0].tc) fields.guard_time = std::to_string(*atr->groups[0].tc);
    for (std::uint8_t byte : atr->historical) fields.historical += (fields.historical.empty() ? "" : " ") + hex(byte);
    if (atr->tck) fields.tck = atr->tck_correct() ? "correct" : "wrong " + hex(atr->tck_expected);
    // Each compact-TLV object's line starts with its tag-and-length byte; one cut short says so.
    const std::regex object("^  (?:at historical byte [0-9]+: )?([0-9A-F])([0-9A-F])(?:  | announces)");
    // A line starting "  73  " gives "7 3", and "  at historical byte 3: 65 announces" gives "6
    // 5". Category and trailing status lines don't start with two hex digits and are passed over.
    for (const std::string& line : iso7816::describe_historical_bytes(atr->historical)) {
        std::smatch match;
        if (std::regex_search(line, match, object)) fields.compact_tlv.push_back(match[1].str() + " " + match[2].str());
    }
    return fields;
}

// Real ATRs from pcsc-tools' list, chosen for the fields they exercise: both conventions,
// TA1 to TC2, T=0, T=1 and T=15 bytes, the historical bytes' categories 00 and 80 and
// proprietary ones, correct and wrong TCKs.
const char* const kRealAtrs[] = {
    "3B F8 13 00 00 81 31 FE 15 59 75 62 69 6B 65 79 34 D4",
    "3B DA 18 FF 81 B1 FE 75 1F 03 00 31 C5 73 C0 01 40 00 90 00 0C",
    "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A",
    "3F FF 95 00 FF 91 81 71 FF 47 00 44 4E 41 53 50 53 30 31 20 44 73 68 36 30 39 16",
    "3B 9F 96 80 1F C7 80 31 E0 73 FE 21 13 67 98 01 01 04 02 03 02 47",
    "3B 65 00 00 26 40 00 90 00",
    "3B 3D 94 00 44 4D 54 11 00 06 06 17 62 11 00 30 00",
    "3B E9 00 FF C1 10 31 FE 55 00 64 05 00 C8 02 31 80 00 47",
    "3B BF 11 00 81 31 FE 45 4D 43 41 00 00 01 00 01 69 71 85 00 00 00 00 77",
    "3B 8D 80 01 80 31 80 65 B0 07 02 02 89 83 00 90 00 75",
    "3B 6D 00 00 80 31 80 65 B0 87 27 01 BC 83 08 90 00",
    "3B 04 07 3C 89 18",
    "3B 6B 00 00 00 31 C0 64 3F 68 01 00 07 90 00",
    "3B 90 18 01 89",
    "3B 8A 80 01 54 69 63 54 6F 6B 20 33 2E 30 08",
    "3B 19 94 33 03 01 31 45 41 06 02 B6",
    "3B 7D 94 00 00 57 44 53 05 54 86 93 00 15 6A 5F 13 78",
    "3B 6F 00 00 80 5A 3D 23 C4 15 01 02 79 49 78 9C 82 90 00",
    "3B 95 95 40 FF AE 01 03 00 00",
    "3B 7F 13 00 00 80 31 C0 52 3C 89 64 02 00 0B 70 83 83 90 00",
    "3B 23 00 35 11 80",
    "3B 87 80 01 C1 05 21 30 00 77 C1 65",
    "3B 9F 96 80 3F C7 82 80 31 E0 73 F6 21 57 57 4A 33 05 81 05 30 00 CE",
    "3B 88 80 01 00 00 05 E0 B3 81 A1 00 7F",
    "3B 02 14 50 00",
};

TEST(AtrOracle, RealAtrsReadAsAtrAnalysisReadsThem) {
    // The shell prints a path only for a command it finds, so empty output means the comparison
    // can't run and the test is skipped.
    if (run("command -v ATR_analysis").empty()) GTEST_SKIP() << "pcsc-tools' ATR_analysis is not installed";
    for (const char* atr : kRealAtrs) EXPECT_EQ(kit_fields(atr), oracle_fields(atr)) << atr;
}

}  // namespace
