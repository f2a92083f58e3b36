#pragma once
// The PIV application's numbers (SP 800-73-4): its AID, key references and data-object
// tags, and the identifiers this card gives of itself, which are the kit's own.

#include <array>
#include <cstddef>
#include <cstdint>

namespace emulator::piv {

// A0 00 00 03 08 (NIST's RID), PIX 00 00 10 00, version 01 00.
inline constexpr std::array<std::uint8_t, 11> kPivAid{0xA0, 0x00, 0x00, 0x03, 0x08, 0x00, 0x00, 0x10, 0x00, 0x01, 0x00};
// A SELECT may name the application by its leading bytes, down to the RID.
inline constexpr std::size_t kShortestAidPrefix = 5;

// The two instructions outside SP 800-73-4 that yubico-piv-tool sends to learn what it talks
// to. This card answers them with the kit's own numbers (see kVersion, PivState::serial);
// the interindustry instructions are iso7816::ins.
namespace ins {
inline constexpr std::uint8_t kGetVersion = 0xFD;
inline constexpr std::uint8_t kGetSerial = 0xF8;
}  // namespace ins

inline constexpr std::uint8_t kChainingBit = 0x10;  // in CLA: more of this command follows

// Key references.
inline constexpr std::uint8_t kPinReference = 0x80;
inline constexpr std::uint8_t kPukReference = 0x81;
inline constexpr std::uint8_t kManagementKeySlot = 0x9B;
inline constexpr std::uint8_t kAuthenticationSlot = 0x9A;
inline constexpr std::uint8_t kSignatureSlot = 0x9C;
inline constexpr std::uint8_t kKeyManagementSlot = 0x9D;
inline constexpr std::uint8_t kCardAuthenticationSlot = 0x9E;
inline constexpr std::uint8_t kFirstRetiredSlot = 0x82;
inline constexpr std::uint8_t kLastRetiredSlot = 0x95;

// The slots that hold key pairs: 9A, 9C, 9D, 9E and the twenty retired key-management slots.
constexpr bool is_asymmetric_slot(std::uint8_t slot) {
    return slot == kAuthenticationSlot || slot == kSignatureSlot || slot == kKeyManagementSlot ||
           slot == kCardAuthenticationSlot || (slot >= kFirstRetiredSlot && slot <= kLastRetiredSlot);
}

// The tags a data object may have: the PIV containers 5FC1xx, the discovery object 7E, the
// biometric group template 7F61, and 5FFFxx, which SP 800-73-4 leaves to the card (clients
// keep their own configuration there).
constexpr bool is_data_object_tag(std::uint32_t tag) {
    return tag == 0x7E || tag == 0x7F61 || (tag >> 8) == 0x5FC1 || (tag >> 8) == 0x5FFF;
}

// Objects that only a cardholder who gave the PIN may read: fingerprints, printed
// information, facial image, iris images.
constexpr bool needs_pin_to_read(std::uint32_t tag) {
    return tag == 0x5FC103 || tag == 0x5FC108 || tag == 0x5FC109 || tag == 0x5FC121;
}

inline constexpr std::size_t kLargestObject = 12288;
// PIN and PUK travel as eight bytes, padded with FF.
inline constexpr std::size_t kReferenceDataLength = 8;
inline constexpr std::size_t kShortestPin = 6;
inline constexpr std::uint8_t kPinPadding = 0xFF;

// The version this card reports for INS FD: a number of the kit's own, not a firmware any
// token has. Clients read its first number as the instruction set to expect: 5 says that the
// serial is asked for with INS F8 inside this application, and that ECC P-384 and PIN
// policies are there.
inline constexpr std::array<std::uint8_t, 3> kVersion{5, 0, 0};

}  // namespace emulator::piv
