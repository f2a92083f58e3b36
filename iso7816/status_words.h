#pragma once
// Status words SW1 SW2: named values for cards to answer with, and what each means in the
// words of ISO 7816-4. One table for every program of the kit, so that the emulator's log,
// the workbench's trace and the script checks all name a status alike.

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace iso7816 {

// SW1 SW2 as one number, SW1 in the high byte.
using StatusWord = std::uint16_t;

namespace sw {
inline constexpr StatusWord kSuccess = 0x9000;
inline constexpr StatusWord kEndReachedBeforeLe = 0x6282;
inline constexpr StatusWord kSelectedFileDeactivated = 0x6283;
inline constexpr StatusWord kMemoryFailure = 0x6581;
inline constexpr StatusWord kWrongLength = 0x6700;
inline constexpr StatusWord kClassFunctionsNotSupported = 0x6800;
inline constexpr StatusWord kLogicalChannelNotSupported = 0x6881;
inline constexpr StatusWord kSecureMessagingNotSupported = 0x6882;
inline constexpr StatusWord kLastCommandOfChainExpected = 0x6883;
inline constexpr StatusWord kChainingNotSupported = 0x6884;
inline constexpr StatusWord kCommandNotAllowed = 0x6900;
inline constexpr StatusWord kIncompatibleWithFileStructure = 0x6981;
inline constexpr StatusWord kSecurityStatusNotSatisfied = 0x6982;
inline constexpr StatusWord kAuthenticationMethodBlocked = 0x6983;
inline constexpr StatusWord kReferenceDataNotUsable = 0x6984;
inline constexpr StatusWord kConditionsOfUseNotSatisfied = 0x6985;
inline constexpr StatusWord kNoCurrentFile = 0x6986;
inline constexpr StatusWord kSecureMessagingObjectsMissing = 0x6987;
inline constexpr StatusWord kIncorrectSecureMessagingObjects = 0x6988;
inline constexpr StatusWord kIncorrectDataField = 0x6A80;
inline constexpr StatusWord kFunctionNotSupported = 0x6A81;
inline constexpr StatusWord kFileNotFound = 0x6A82;
inline constexpr StatusWord kRecordNotFound = 0x6A83;
inline constexpr StatusWord kNotEnoughMemory = 0x6A84;
inline constexpr StatusWord kNcInconsistentWithTlv = 0x6A85;
inline constexpr StatusWord kIncorrectP1P2 = 0x6A86;
inline constexpr StatusWord kNcInconsistentWithP1P2 = 0x6A87;
inline constexpr StatusWord kReferencedDataNotFound = 0x6A88;
inline constexpr StatusWord kFileAlreadyExists = 0x6A89;
inline constexpr StatusWord kDfNameAlreadyExists = 0x6A8A;
inline constexpr StatusWord kWrongParametersOffset = 0x6B00;
inline constexpr StatusWord kInstructionNotSupported = 0x6D00;
inline constexpr StatusWord kClassNotSupported = 0x6E00;
inline constexpr StatusWord kNoPreciseDiagnosis = 0x6F00;

// 63 CX: a verification failed (or a counter reads), X tries left; tries above 15 read 15.
StatusWord tries_left(unsigned tries);
}  // namespace sw

[[nodiscard]] constexpr std::uint8_t sw1_of(StatusWord sw) { return static_cast<std::uint8_t>(sw >> 8); }
[[nodiscard]] constexpr std::uint8_t sw2_of(StatusWord sw) { return static_cast<std::uint8_t>(sw & 0xFF); }
[[nodiscard]] constexpr StatusWord status_word(std::uint8_t sw1, std::uint8_t sw2) {
    return static_cast<StatusWord>(sw1 << 8 | sw2);
}
// The two bytes SW1 SW2, as they end a reply.
[[nodiscard]] constexpr std::array<std::uint8_t, 2> status_bytes(StatusWord sw) { return {sw1_of(sw), sw2_of(sw)}; }

// "success", "wrong length", "2 response bytes waiting", ...; "unknown status" for a
// value the standard gives no meaning (proprietary 9X XX values among them).
std::string status_meaning(std::uint8_t sw1, std::uint8_t sw2);

// The meaning of the last two bytes of a reply; "no status word" when it has fewer.
std::string reply_meaning(std::span<const std::uint8_t> reply);

}  // namespace iso7816
