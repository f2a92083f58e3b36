#include "iso7816/atr_text.h"

#include "iso7816/status_words.h"

#include <array>
#include <cstdio>

namespace iso7816 {
namespace {

constexpr std::uint8_t kLowNibble = 0x0F;
constexpr unsigned kT0 = 0;
constexpr unsigned kT1 = 1;
constexpr unsigned kGlobal = 15;

std::string hex_byte(std::uint8_t byte) {
    std::array<char, 4> text{};
    std::snprintf(text.data(), text.size(), "%02X", byte);
    return text.data();
}

std::string hex_bytes(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (std::uint8_t byte : bytes) {
        if (!text.empty()) text += ' ';
        text += hex_byte(byte);
    }
    return text;
}

// "TA1 13  " : the name padded to four columns, the value, two spaces.
std::string line(const std::string& name, std::uint8_t value, const std::string& meaning) {
    std::string text = name;
    text.resize(std::max<std::size_t>(text.size(), 4), ' ');
    return text + hex_byte(value) + "  " + meaning;
}

std::string number(double value) {
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "%g", value);
    return text.data();
}

std::string following(std::uint8_t indicator, std::size_t next_group) {
    std::string text;
    const std::array<std::pair<std::uint8_t, const char*>, 4> fields{
        {{0x10, "TA"}, {0x20, "TB"}, {0x40, "TC"}, {0x80, "TD"}}};
    for (const auto& [bit, name] : fields)
        if (indicator & bit) text += std::string(text.empty() ? "" : " ") + name + std::to_string(next_group);
    if (text.empty()) return "no interface bytes follow";
    return text + (text.find(' ') == std::string::npos ? " follows" : " follow");
}

std::string ta1_meaning(std::uint8_t ta1) {
    Atr only_ta1;
    only_ta1.groups.push_back({ta1, {}, {}, {}});
    const ClockRates rates = clock_rates(only_ta1);
    if (rates.fi == 0 || rates.di == 0) return "reserved Fi or Di value";
    return "Fi " + std::to_string(rates.fi) + ", Di " + std::to_string(rates.di) + " (" +
           std::to_string(rates.fi / rates.di) + " clock cycles per ETU), fmax " + number(rates.f_max_mhz) + " MHz";
}

std::string tc1_meaning(std::uint8_t tc1) {
    if (tc1 == 0xFF) return "extra guard time N = 255: the least guard time (12 ETU in T=0, 11 in T=1)";
    return "extra guard time N = " + std::to_string(tc1) + " ETU";
}

std::string td_meaning(std::uint8_t td, std::size_t group) {
    const unsigned protocol = td & kLowNibble;
    const std::string what =
        protocol == kGlobal ? "T=15: global interface bytes" : "protocol T=" + std::to_string(protocol);
    return what + "; " + following(td, group + 1);
}

std::string ta2_meaning(std::uint8_t ta2) {
    std::string text = "specific mode T=" + std::to_string(ta2 & kLowNibble);
    text += (ta2 & 0x80) ? ", cannot change to negotiable mode" : ", can change to negotiable mode";
    text += (ta2 & 0x10) ? ", implicit parameters" : ", parameters from TA1";
    return text;
}

std::string clock_stop_and_class(std::uint8_t ta) {
    constexpr std::array<const char*, 4> kClockStop{"clock stop not supported", "clock stop in state L",
                                                    "clock stop in state H", "clock stop in either state"};
    std::string text = kClockStop[ta >> 6];
    std::string classes;
    if (ta & 0x01) classes += " A (5 V)";
    if (ta & 0x02) classes += " B (3 V)";
    if (ta & 0x04) classes += " C (1.8 V)";
    return text + "; classes" + (classes.empty() ? " none named" : classes);
}

// Meanings of the bytes of group i >= 3, which belong to the protocol TD(i-1) names.
std::string specific_meaning(char letter, std::uint8_t value, unsigned protocol) {
    if (protocol == kT1) {
        if (letter == 'A') return "T=1 IFSC " + std::to_string(value);
        if (letter == 'B')
            return "T=1 BWI " + std::to_string(value >> 4) + ", CWI " + std::to_string(value & kLowNibble);
        if (letter == 'C') return std::string("T=1 error detection code ") + ((value & 0x01) ? "CRC" : "LRC");
    }
    if (protocol == kGlobal) {
        if (letter == 'A') return clock_stop_and_class(value);
        if (letter == 'B')
            return value == 0 ? "no standard or proprietary use of contact C6" : "use of contact C6 (SPU)";
    }
    return "for T=" + std::to_string(protocol);
}

void describe_group(std::vector<std::string>& lines, const AtrGroup& group, std::size_t number, unsigned protocol) {
    const std::string n = std::to_string(number);
    if (number == 1) {
        if (group.ta) lines.push_back(line("TA1", *group.ta, ta1_meaning(*group.ta)));
        if (group.tb)
            lines.push_back(
                line("TB1", *group.tb,
                     *group.tb == 0 ? "no programming voltage (deprecated)" : "programming voltage (deprecated)"));
        if (group.tc) lines.push_back(line("TC1", *group.tc, tc1_meaning(*group.tc)));
    } else if (number == 2) {
        if (group.ta) lines.push_back(line("TA2", *group.ta, ta2_meaning(*group.ta)));
        if (group.tb) lines.push_back(line("TB2", *group.tb, "programming voltage PI2 (deprecated)"));
        if (group.tc)
            lines.push_back(line("TC2", *group.tc,
                                 protocol == kT0 ? "T=0 waiting time integer WI " + std::to_string(*group.tc)
                                                 : "for T=" + std::to_string(protocol)));
    } else {
        if (group.ta) lines.push_back(line("TA" + n, *group.ta, specific_meaning('A', *group.ta, protocol)));
        if (group.tb) lines.push_back(line("TB" + n, *group.tb, specific_meaning('B', *group.tb, protocol)));
        if (group.tc) lines.push_back(line("TC" + n, *group.tc, specific_meaning('C', *group.tc, protocol)));
    }
    if (group.td) lines.push_back(line("TD" + n, *group.td, td_meaning(*group.td, number)));
}

std::string bits_named(std::uint8_t value, const std::array<const char*, 8>& names_from_b8) {
    std::string text;
    for (std::size_t i = 0; i < names_from_b8.size(); ++i) {
        if (names_from_b8[i] == nullptr || (value & (0x80 >> i)) == 0) continue;
        text += (text.empty() ? "" : ", ") + std::string(names_from_b8[i]);
    }
    return text.empty() ? "none" : text;
}

std::string card_service_data(std::uint8_t value) {
    std::string text = "application selection by " + bits_named(value & 0xC0, {"full DF name", "partial DF name"});
    if (value & 0x30)
        text += "; BER-TLV data objects in " + bits_named(value & 0x30, {nullptr, nullptr, "EF.DIR", "EF.ATR"});
    const unsigned access = (value >> 1) & 0x07;
    text += std::string("; EF.DIR and EF.ATR read by ") + (access == 0x04   ? "READ BINARY"
                                                           : access == 0x00 ? "READ RECORD"
                                                           : access == 0x02 ? "GET DATA"
                                                                            : "reserved");
    return text + ((value & 0x01) ? "; no MF" : "; with an MF");
}

std::string card_capabilities(std::span<const std::uint8_t> value) {
    std::string text;
    if (value.size() >= 1)
        text += "selection by " +
                bits_named(value[0], {"full DF name", "partial DF name", "path", "file identifier", "implicit DF",
                                      "short EF identifier", "record number", "record identifier"});
    if (value.size() >= 2) {
        constexpr std::array<const char*, 4> kWrite{"one-time write", "proprietary", "write OR", "write AND"};
        text += std::string("; write functions: ") + kWrite[(value[1] >> 5) & 0x03];
        text += "; data unit " + std::to_string(1u << (value[1] & kLowNibble)) + " quartets";
    }
    if (value.size() >= 3) {
        if (value[2] & 0x80) text += "; command chaining";
        if (value[2] & 0x40) text += "; extended Lc and Le";
        const unsigned channels = value[2] & 0x07;
        text += "; logical channels: " + (channels == 7 ? std::string("8 or more") : std::to_string(channels + 1));
    }
    return text;
}

std::string life_cycle(std::uint8_t lcs) {
    if (lcs == 0x00) return "no life cycle information";
    if (lcs == 0x01) return "creation state";
    if (lcs == 0x03) return "initialisation state";
    if ((lcs & 0xFD) == 0x05) return "operational, activated";
    if ((lcs & 0xFD) == 0x04) return "operational, deactivated";
    if ((lcs & 0xFC) == 0x0C) return "termination state";
    return "proprietary life cycle state";
}

std::string status_indicator(std::span<const std::uint8_t> value) {
    if (value.size() == 1) return "life cycle: " + life_cycle(value[0]);
    if (value.size() == 2) return "status " + hex_bytes(value) + ": " + status_meaning(value[0], value[1]);
    if (value.size() == 3)
        return "life cycle: " + life_cycle(value[0]) + "; status " + hex_bytes(value.subspan(1)) + ": " +
               status_meaning(value[1], value[2]);
    return "of a length ISO 7816-4 does not define";
}

std::string compact_tlv_meaning(unsigned tag, std::span<const std::uint8_t> value) {
    switch (tag) {
    case 0x1: return "country code " + hex_bytes(value);
    case 0x2: return "issuer identification number " + hex_bytes(value);
    case 0x3: return value.empty() ? "card service data" : "card service data: " + card_service_data(value[0]);
    case 0x4: return "initial access data " + hex_bytes(value);
    case 0x5: return "card issuer's data " + hex_bytes(value);
    case 0x6: return "pre-issuing data " + hex_bytes(value);
    case 0x7: return "card capabilities: " + card_capabilities(value);
    case 0x8: return "status indicator, " + status_indicator(value);
    case 0xF: return "application identifier " + hex_bytes(value);
    default: return "tag " + std::to_string(tag) + " (not defined) " + hex_bytes(value);
    }
}

void describe_compact_tlv(std::vector<std::string>& lines, std::span<const std::uint8_t> objects, std::size_t base) {
    std::size_t at = 0;
    while (at < objects.size()) {
        const unsigned tag = objects[at] >> 4;
        const std::size_t length = objects[at] & kLowNibble;
        if (objects.size() - at - 1 < length) {
            lines.push_back("  at historical byte " + std::to_string(base + at) + ": " + hex_byte(objects[at]) +
                            " announces " + std::to_string(length) + " bytes, " +
                            std::to_string(objects.size() - at - 1) + " follow");
            return;
        }
        const auto value = objects.subspan(at + 1, length);
        lines.push_back("  " + hex_byte(objects[at]) + "  " + compact_tlv_meaning(tag, value));
        at += 1 + length;
    }
}

}  // namespace

std::vector<std::string> describe_historical_bytes(std::span<const std::uint8_t> historical) {
    std::vector<std::string> lines;
    if (historical.empty()) return lines;
    const std::uint8_t category = historical[0];
    constexpr std::size_t kMandatoryStatusLength = 3;
    if (category == 0x00 && historical.size() > kMandatoryStatusLength) {
        lines.push_back("  category 00: compact-TLV objects, then a status indicator");
        const auto objects = historical.subspan(1, historical.size() - 1 - kMandatoryStatusLength);
        describe_compact_tlv(lines, objects, 1);
        lines.push_back("  status indicator " + status_indicator(historical.last(kMandatoryStatusLength)));
    } else if (category == 0x80) {
        lines.push_back("  category 80: compact-TLV objects");
        describe_compact_tlv(lines, historical.subspan(1), 1);
    } else if (category == 0x10 && historical.size() == 2) {
        lines.push_back("  category 10: DIR data reference " + hex_byte(historical[1]));
    } else if (category == 0x00 || category == 0x10 || (category >= 0x81 && category <= 0x8F)) {
        lines.push_back("  category " + hex_byte(category) + ": reserved, or of a length ISO 7816-4 does not define");
    } else {
        lines.push_back("  category " + hex_byte(category) + ": proprietary");
    }
    return lines;
}

std::vector<std::string> describe_atr(const Atr& atr) {
    std::vector<std::string> lines;
    lines.push_back(line("TS", atr.convention == Convention::Direct ? 0x3B : 0x3F,
                         atr.convention == Convention::Direct ? "direct convention" : "inverse convention"));
    lines.push_back(
        line("T0", atr.t0, following(atr.t0, 1) + ", " + std::to_string(atr.t0 & kLowNibble) + " historical bytes"));
    unsigned protocol = kT0;
    for (std::size_t i = 0; i < atr.groups.size(); ++i) {
        describe_group(lines, atr.groups[i], i + 1, protocol);
        if (atr.groups[i].td) protocol = *atr.groups[i].td & kLowNibble;
    }
    if (atr.historical.empty()) {
        lines.push_back("historical bytes: none");
    } else {
        lines.push_back("historical bytes: " + hex_bytes(atr.historical));
        for (std::string& text : describe_historical_bytes(atr.historical)) lines.push_back(std::move(text));
    }
    if (atr.tck) {
        lines.push_back(line("TCK", *atr.tck,
                             atr.tck_correct() ? "correct" : "wrong, " + hex_byte(atr.tck_expected) + " expected"));
    }
    std::string offered;
    for (unsigned t : atr.protocols()) offered += (offered.empty() ? "T=" : ", T=") + std::to_string(t);
    lines.push_back("protocols " + offered);
    return lines;
}

}  // namespace iso7816
