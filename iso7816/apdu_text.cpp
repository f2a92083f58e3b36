#include "iso7816/apdu_text.h"

#include "iso7816/ber_tlv.h"
#include "iso7816/ber_tlv_text.h"
#include "iso7816/instructions.h"
#include "iso7816/status_words.h"

#include <array>
#include <cstdio>

namespace iso7816 {
namespace {

constexpr std::uint8_t kInvalidClass = 0xFF;
constexpr std::uint8_t kProprietaryBit = 0x80;
constexpr std::uint8_t kFurtherInterindustry = 0x40;
constexpr std::uint8_t kReservedClass = 0x20;
constexpr std::uint8_t kChainingBit = 0x10;
constexpr std::uint8_t kShortEfBit = 0x80;

std::string hex_byte(std::uint8_t byte) {
    std::array<char, 4> text{};
    std::snprintf(text.data(), text.size(), "%02X", byte);
    return text.data();
}

std::string hex_bytes(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (std::uint8_t byte : bytes) text += (text.empty() ? "" : " ") + hex_byte(byte);
    return text;
}

std::string field(const char* name, std::uint8_t value, const std::string& meaning) {
    std::string text = name;
    text.resize(4, ' ');
    text += hex_byte(value);
    return meaning.empty() ? text : text + "  " + meaning;
}

bool interindustry(std::uint8_t cla) { return (cla & kProprietaryBit) == 0 && (cla & 0xE0) != kReservedClass; }

std::string chaining(std::uint8_t cla) {
    return (cla & kChainingBit) ? "not the last command of a chain" : "last or only command of a chain";
}

std::string select_p1(std::uint8_t p1) {
    switch (p1) {
    case 0x00: return "select by file identifier (MF, DF or EF)";
    case 0x01: return "select a child DF";
    case 0x02: return "select an EF under the current DF";
    case 0x03: return "select the parent DF of the current DF";
    case 0x04: return "select by DF name";
    case 0x08: return "select by path from the MF";
    case 0x09: return "select by path from the current DF";
    default: return "reserved selection";
    }
}

std::string select_p2(std::uint8_t p2) {
    constexpr std::array<const char*, 4> kOccurrence{"first or only occurrence", "last occurrence", "next occurrence",
                                                     "previous occurrence"};
    constexpr std::array<const char*, 4> kResponse{"return the FCI", "return the FCP", "return the FMD",
                                                   "no response data"};
    std::string text = std::string(kOccurrence[p2 & 0x03]) + ", " + kResponse[(p2 >> 2) & 0x03];
    if ((p2 & 0xF0) != 0) text += ", other bits proprietary or reserved";
    return text;
}

bool is_binary(std::uint8_t ins) {
    return ins == ins::kReadBinary || ins == ins::kUpdateBinary || ins == ins::kWriteBinary ||
           ins == ins::kEraseBinary || ins == ins::kSearchBinary;
}

void describe_parameters(std::vector<std::string>& lines, const Header& header) {
    const bool standard = interindustry(header.cla);
    if (standard && header.ins == ins::kSelect) {
        lines.push_back(field("P1", header.p1, select_p1(header.p1)));
        lines.push_back(field("P2", header.p2, select_p2(header.p2)));
    } else if (standard && is_binary(header.ins)) {
        if (header.p1 & kShortEfBit) {
            lines.push_back(field("P1", header.p1, "short EF identifier " + std::to_string(header.p1 & 0x1F)));
            lines.push_back(field("P2", header.p2, "offset " + std::to_string(header.p2)));
        } else {
            lines.push_back(field("P1", header.p1, "offset " + std::to_string(header.p1 << 8 | header.p2)));
            lines.push_back(field("P2", header.p2, ""));
        }
    } else if (standard && (header.ins == ins::kVerify || header.ins == ins::kChangeReferenceData ||
                            header.ins == ins::kResetRetryCounter)) {
        lines.push_back(field("P1", header.p1, ""));
        lines.push_back(field("P2", header.p2,
                              std::string((header.p2 & 0x80) ? "specific" : "global") + " reference data " +
                                  std::to_string(header.p2 & 0x1F)));
    } else {
        lines.push_back(field("P1", header.p1, ""));
        lines.push_back(field("P2", header.p2, ""));
    }
}

std::string ne_text(std::size_t ne) { return "up to " + std::to_string(ne) + " bytes"; }

}  // namespace

std::string describe_class(std::uint8_t cla) {
    if (cla == kInvalidClass) return "invalid class FF";
    if (cla & kProprietaryBit) return "proprietary class";
    if ((cla & 0xE0) == kReservedClass) return "reserved class";
    if (cla & kFurtherInterindustry) {
        const std::string sm =
            (cla & kReservedClass) ? "secure messaging, header not authenticated" : "no secure messaging";
        return "interindustry, channel " + std::to_string(4 + (cla & 0x0F)) + ", " + sm + ", " + chaining(cla);
    }
    constexpr std::array<const char*, 4> kSecureMessaging{"no secure messaging", "proprietary secure messaging",
                                                          "secure messaging, header not authenticated",
                                                          "secure messaging, header authenticated"};
    return "interindustry, channel " + std::to_string(cla & 0x03) + ", " + kSecureMessaging[(cla >> 2) & 0x03] + ", " +
           chaining(cla);
}

std::string instruction_text(std::uint8_t cla, std::uint8_t ins) {
    if (!interindustry(cla) || cla == kInvalidClass) return "proprietary instruction";
    const std::string_view name = instruction_name(ins);
    return name.empty() ? "unknown instruction" : std::string(name);
}

std::string_view command_name(std::span<const std::uint8_t> command) {
    if (command.size() < 2 || !interindustry(command[0])) return {};
    return instruction_name(command[1]);
}

std::vector<std::string> describe_apdu(const Apdu& apdu) {
    std::vector<std::string> lines;
    const Header& header = apdu.header;
    lines.push_back(field("CLA", header.cla, describe_class(header.cla)));
    lines.push_back(field("INS", header.ins, instruction_text(header.cla, header.ins)));
    describe_parameters(lines, header);
    if (apdu.nc() > 0) {
        lines.push_back("Lc  " + std::to_string(apdu.nc()) + " bytes" + (apdu.extended() ? " (extended)" : ""));
        lines.push_back("data " + hex_bytes(apdu.data));
    }
    if (apdu.has_le()) lines.push_back("Le  " + ne_text(apdu.ne) + (apdu.extended() ? " (extended)" : ""));
    lines.push_back("case " + std::string(case_name(apdu.kind)));
    return lines;
}

std::vector<std::string> describe_reply(std::span<const std::uint8_t> reply) {
    if (reply.size() < 2) return {"no status word"};
    std::vector<std::string> lines;
    const auto data = reply.first(reply.size() - 2);
    if (!data.empty()) {
        lines.push_back("data " + hex_bytes(data));
        // Zero or erased memory would read as a run of empty 00 or FF elements.
        auto elements = parse_ber_tlv(data);
        if (elements && data[0] != 0x00 && data[0] != 0xFF) {
            for (std::string& text : describe_tlv(elements.value())) lines.push_back("  " + std::move(text));
        }
    }
    lines.push_back("SW  " + hex_bytes(reply.last(2)) + "  " + reply_meaning(reply));
    return lines;
}

}  // namespace iso7816
