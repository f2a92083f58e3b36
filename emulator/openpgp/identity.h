#pragma once
// Who the card says it is and what it says it can do: its application identifier, answer to
// reset, historical bytes and capability objects.
//
// The manufacturer number is FFFF, which the public list of OpenPGP card manufacturers
// keeps for test cards: no vendor holds it, so clients show "test card" and nobody takes
// the emulation for a product. The serial number is drawn at random when a card's state is
// first made.

#include "emulator/bytes.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace emulator::openpgp {

inline constexpr std::array<std::uint8_t, 6> kApplicationName{0xD2, 0x76, 0x00, 0x01, 0x24, 0x01};
inline constexpr std::array<std::uint8_t, 2> kApplicationVersion{0x03, 0x04};
inline constexpr std::uint16_t kManufacturerId = 0xFFFF;
inline constexpr std::size_t kAidSize = 16;

// Limits the card announces in its extended capabilities and extended length information.
inline constexpr std::size_t kMaximumChallengeSize = 0x0800;
inline constexpr std::size_t kMaximumCertificateSize = 0x0800;
inline constexpr std::size_t kMaximumSpecialObjectSize = 0x00FF;
inline constexpr std::size_t kMaximumCommandData = 0x0800;
inline constexpr std::size_t kMaximumReplyData = 0x0800;
// What a chain of commands may carry in all: a 4096-bit key import in any format fits.
inline constexpr std::size_t kMaximumChainedData = 0x1000;

// 16 bytes: the application name, version 3.4, manufacturer, serial, two RFU zero bytes.
Bytes application_identifier(const std::array<std::uint8_t, 4>& serial);

// Category 00, card service data, card capabilities (selection by full and partial name,
// command chaining and extended Lc/Le), and the life cycle "operational" with 90 00.
Bytes historical_bytes();

// A T=1 answer to reset carrying the historical bytes.
Bytes answer_to_reset();

// Data object C0.
Bytes extended_capabilities();

// Data object 7F66's value: the largest command and reply an extended APDU may carry.
Bytes extended_length_information();

}  // namespace emulator::openpgp
