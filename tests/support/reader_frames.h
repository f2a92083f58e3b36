#pragma once
// Reader protocol frames as the tests write them, independent of the codec under test: a
// frame is 60, LEN, the body, the check byte (XOR of all before it) in hexadecimal
// digits, then ETX.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace testsupport {

inline const std::string kEtx(1, '\x03');

// SELECT FILE 3F00 and the card's 90 00 in its reply.
inline const std::string kWorkedRequest = "6008DA00A40000023F002B" + kEtx;
inline const std::string kWorkedReply = "6003009000F3" + kEtx;
inline const std::string kResetRequest = "60016E0F" + kEtx;
inline const std::string kResetReply = "60040000000064" + kEtx;
// A command the reader does not know, and its plain acknowledgement.
inline const std::string kOtherRequest = "60011273" + kEtx;
inline const std::string kAcknowledgement = "60010061" + kEtx;
inline const std::string kFailedReply = "6001FB9A" + kEtx;

// The request frame of body.
inline std::string frame_of(const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> bytes{0x60, static_cast<std::uint8_t>(body.size())};
    bytes.insert(bytes.end(), body.begin(), body.end());
    std::uint8_t check = 0;
    for (std::uint8_t byte : bytes) check ^= byte;
    bytes.push_back(check);
    std::string text;
    for (std::uint8_t byte : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", byte);
        text += digits;
    }
    return text + kEtx;
}

}  // namespace testsupport
