#include "cardtool/commands.h"

#include "cardtool/capture_file.h"
#include "hex/pairs.h"
#include "iso7816/apdu.h"
#include "iso7816/apdu_text.h"
#include "iso7816/atr.h"
#include "iso7816/atr_text.h"
#include "iso7816/ber_tlv.h"
#include "iso7816/ber_tlv_text.h"
#include "iso7816/card_list.h"
#include "iso7816/status_words.h"
#include "kit_version.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdint>
#include <optional>
#include <ostream>

namespace cardtool {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char* kUsage =
    "Usage: cardtool atr HEX       decode an answer to reset\n"
    "       cardtool tlv HEX       decode BER-TLV data objects\n"
    "       cardtool apdu HEX      decode a command APDU\n"
    "       cardtool sw XXXX       name a status word\n"
    "       cardtool capture FILE  decode the exchanges of a capture file\n"
    "       cardtool --help | --version\n";

struct Failed {
    std::string line;
};

void print_lines(std::ostream& out, const std::vector<std::string>& lines, const std::string& indent = "") {
    for (const std::string& text : lines) out << indent << text << '\n';
}

std::string hex_bytes(const Bytes& bytes) {
    std::string text;
    for (std::uint8_t byte : bytes) {
        std::array<char, 4> pair{};
        std::snprintf(pair.data(), pair.size(), "%02X", byte);
        text += (text.empty() ? "" : " ") + std::string(pair.data());
    }
    return text;
}

std::size_t hex_digits(const std::string& text) {
    std::size_t count = 0;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c))) ++count;
    return count;
}

// The hex of args[1..] joined by spaces, read as the prompt reads it.
std::optional<Bytes> read_hex(const std::vector<std::string>& args, std::string& complaint) {
    std::string text;
    for (std::size_t i = 1; i < args.size(); ++i) text += (i > 1 ? " " : "") + args[i];
    const std::size_t digits = hex_digits(text);
    if (digits == 0) {
        complaint = "no hex digits given";
        return std::nullopt;
    }
    if (digits % 2 != 0) {
        complaint = "an odd number of hex digits (" + std::to_string(digits) + "): the last one has no partner";
        return std::nullopt;
    }
    Bytes bytes(text.size() / 2 + 1);
    bytes.resize(hex::parse_hex_pairs(text.c_str(), bytes.data()));
    return bytes;
}

int complain(std::ostream& err, const std::string& command, const std::string& what) {
    err << "cardtool: " << command << ": " << what << '\n';
    return kBadInput;
}

int decode_atr(const Bytes& bytes, std::ostream& out, std::ostream& err, const std::string& card_list) {
    auto atr = iso7816::parse_atr(bytes);
    if (!atr) return complain(err, "atr", atr.failure().message());
    print_lines(out, iso7816::describe_atr(atr.value()));
    const auto names = iso7816::card_names(bytes, card_list);
    if (!names.empty()) {
        out << "known as (" << card_list << "):\n";
        print_lines(out, names, "  ");
    }
    return kDecoded;
}

int decode_tlv(const Bytes& bytes, std::ostream& out, std::ostream& err) {
    auto elements = iso7816::parse_ber_tlv(bytes);
    if (!elements) return complain(err, "tlv", elements.failure().message());
    print_lines(out, iso7816::describe_tlv(elements.value()));
    return kDecoded;
}

int decode_apdu(const Bytes& bytes, std::ostream& out, std::ostream& err) {
    auto apdu = iso7816::parse_apdu(bytes);
    if (!apdu) return complain(err, "apdu", apdu.failure().message());
    print_lines(out, iso7816::describe_apdu(apdu.value()));
    return kDecoded;
}

int decode_sw(const Bytes& bytes, std::ostream& out, std::ostream& err) {
    if (bytes.size() != 2)
        return complain(err, "sw", "a status word is two bytes, " + std::to_string(bytes.size()) + " given");
    out << hex_bytes(bytes) << "  " << iso7816::status_meaning(bytes[0], bytes[1]) << '\n';
    return kDecoded;
}

void print_exchange(std::ostream& out, const CapturedApdu& record) {
    std::array<char, 32> when{};
    std::snprintf(when.data(), when.size(), "%.6f", record.seconds);
    const bool command = record.direction == Direction::Command;
    out << when.data()
        << (command                              ? " > "
            : record.direction == Direction::Atr ? " ATR "
                                                 : " < ")
        << hex_bytes(record.bytes) << '\n';
    if (record.direction == Direction::Atr) {
        auto atr = iso7816::parse_atr(record.bytes);
        if (atr) {
            print_lines(out, iso7816::describe_atr(atr.value()), "    ");
        } else {
            out << "    not a whole ATR: " << atr.failure().message() << '\n';
        }
        return;
    }
    if (!command) {
        print_lines(out, iso7816::describe_reply(record.bytes), "    ");
        return;
    }
    auto apdu = iso7816::parse_apdu(record.bytes);
    if (apdu) {
        print_lines(out, iso7816::describe_apdu(apdu.value()), "    ");
    } else {
        out << "    not a whole command APDU: " << apdu.failure().message() << '\n';
    }
}

int decode_capture(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.size() != 2) return complain(err, "capture", "give one capture file");
    auto records = read_capture(args[1]);
    if (!records) return complain(err, "capture", records.failure().message());
    for (const CapturedApdu& record : records.value()) print_exchange(out, record);
    return kDecoded;
}

}  // namespace

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const std::string& card_list) {
    if (args.empty()) {
        err << kUsage;
        return kBadInput;
    }
    const std::string& command = args[0];
    if (command == "--help" || command == "-h") {
        out << kUsage;
        return kDecoded;
    }
    if (command == "--version") {
        out << "cardtool " << kit::kVersion << '\n';
        return kDecoded;
    }
    if (command == "capture") return decode_capture(args, out, err);
    if (command != "atr" && command != "tlv" && command != "apdu" && command != "sw") {
        err << "cardtool: unknown command \"" << command << "\"\n" << kUsage;
        return kBadInput;
    }
    std::string complaint;
    const auto bytes = read_hex(args, complaint);
    if (!bytes) return complain(err, command, complaint);
    if (command == "atr") return decode_atr(*bytes, out, err, card_list);
    if (command == "tlv") return decode_tlv(*bytes, out, err);
    if (command == "apdu") return decode_apdu(*bytes, out, err);
    return decode_sw(*bytes, out, err);
}

}  // namespace cardtool
