#include "iso7816/status_words.h"

#include <array>

namespace iso7816 {
namespace {

struct Meaning {
    std::uint16_t sw;
    const char* text;
};

// Exact values first; a value missing here takes the meaning of its SW1 group below.
constexpr std::array kExact{
    Meaning{0x9000, "success"},
    Meaning{0x6200, "warning, no information given"},
    Meaning{0x6281, "part of returned data may be corrupted"},
    Meaning{0x6282, "end of memory reached before Le bytes"},
    Meaning{0x6283, "selected file deactivated"},
    Meaning{0x6284, "file control information not formatted"},
    Meaning{0x6285, "selected file in termination state"},
    Meaning{0x6286, "no input data available from a sensor"},
    Meaning{0x6300, "warning, no information given, memory changed"},
    Meaning{0x6381, "file filled up by the last write"},
    Meaning{0x6400, "execution error, memory unchanged"},
    Meaning{0x6401, "immediate response required by the card"},
    Meaning{0x6500, "execution error, memory changed"},
    Meaning{0x6581, "memory failure"},
    Meaning{0x6700, "wrong length"},
    Meaning{0x6800, "functions in CLA not supported"},
    Meaning{0x6881, "logical channel not supported"},
    Meaning{0x6882, "secure messaging not supported"},
    Meaning{0x6883, "last command of the chain expected"},
    Meaning{0x6884, "command chaining not supported"},
    Meaning{0x6900, "command not allowed"},
    Meaning{0x6981, "command incompatible with file structure"},
    Meaning{0x6982, "security status not satisfied"},
    Meaning{0x6983, "authentication method blocked"},
    Meaning{0x6984, "reference data not usable"},
    Meaning{0x6985, "conditions of use not satisfied"},
    Meaning{0x6986, "command not allowed, no current file"},
    Meaning{0x6987, "expected secure messaging data objects missing"},
    Meaning{0x6988, "incorrect secure messaging data objects"},
    Meaning{0x6A00, "wrong parameters P1-P2"},
    Meaning{0x6A80, "incorrect parameters in the data field"},
    Meaning{0x6A81, "function not supported"},
    Meaning{0x6A82, "file or application not found"},
    Meaning{0x6A83, "record not found"},
    Meaning{0x6A84, "not enough memory space"},
    Meaning{0x6A85, "Nc inconsistent with TLV structure"},
    Meaning{0x6A86, "incorrect parameters P1-P2"},
    Meaning{0x6A87, "Nc inconsistent with parameters P1-P2"},
    Meaning{0x6A88, "referenced data not found"},
    Meaning{0x6A89, "file already exists"},
    Meaning{0x6A8A, "DF name already exists"},
    Meaning{0x6B00, "wrong parameters, offset outside the memory"},
    Meaning{0x6D00, "instruction not supported"},
    Meaning{0x6E00, "class not supported"},
    Meaning{0x6F00, "no precise diagnosis"},
};

// The groups 62 to 6F: what any other SW2 under that SW1 means.
constexpr std::array kGroups{
    Meaning{0x62, "warning, memory unchanged"},
    Meaning{0x63, "warning, memory changed"},
    Meaning{0x64, "execution error, memory unchanged"},
    Meaning{0x65, "execution error, memory changed"},
    Meaning{0x66, "security-related error"},
    Meaning{0x67, "wrong length"},
    Meaning{0x68, "functions in CLA not supported"},
    Meaning{0x69, "command not allowed"},
    Meaning{0x6A, "wrong parameters P1-P2"},
    Meaning{0x6B, "wrong parameters P1-P2"},
    Meaning{0x6D, "instruction not supported"},
    Meaning{0x6E, "class not supported"},
    Meaning{0x6F, "no precise diagnosis"},
};

constexpr std::uint8_t kBytesWaiting = 0x61;
constexpr std::uint8_t kWrongLe = 0x6C;
constexpr std::uint8_t kWarningChanged = 0x63;
constexpr std::uint8_t kCounterMask = 0xF0;
constexpr std::uint8_t kCounter = 0xC0;

// SW2 of 61 XX and 6C XX counts bytes, 00 standing for 256.
unsigned byte_count(std::uint8_t sw2) { return sw2 == 0 ? 256u : sw2; }

}  // namespace

StatusWord sw::tries_left(unsigned tries) {
    constexpr unsigned kMostTries = 0x0F;
    return static_cast<StatusWord>(0x63C0 | (tries > kMostTries ? kMostTries : tries));
}

std::string status_meaning(std::uint8_t sw1, std::uint8_t sw2) {
    if (sw1 == kBytesWaiting) return std::to_string(byte_count(sw2)) + " response bytes waiting";
    if (sw1 == kWrongLe) return "wrong Le, " + std::to_string(byte_count(sw2)) + " bytes available";
    if (sw1 == kWarningChanged && (sw2 & kCounterMask) == kCounter)
        return "counter " + std::to_string(sw2 & 0x0Fu) + ", e.g. tries left";
    const auto sw = static_cast<std::uint16_t>(sw1 << 8 | sw2);
    for (const Meaning& meaning : kExact)
        if (meaning.sw == sw) return meaning.text;
    for (const Meaning& group : kGroups)
        if (group.sw == sw1) return group.text;
    return "unknown status";
}

std::string reply_meaning(std::span<const std::uint8_t> reply) {
    if (reply.size() < 2) return "no status word";
    return status_meaning(reply[reply.size() - 2], reply.back());
}

}  // namespace iso7816
