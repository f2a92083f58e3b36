#pragma once
// The cryptographic algorithm identifiers of PIV (SP 800-78-4), as they appear in P1 of
// GENERAL AUTHENTICATE, in the 80 tag of GENERATE ASYMMETRIC KEY PAIR and in the state file.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace emulator::piv {

enum class KeyAlgorithm : std::uint8_t { rsa2048 = 0x07, ecc_p256 = 0x11, ecc_p384 = 0x14 };

// The management key's block ciphers. 00 also names three-key 3DES on the wire.
enum class CipherAlgorithm : std::uint8_t { tdes = 0x03, aes128 = 0x08, aes192 = 0x0A, aes256 = 0x0C };
inline constexpr std::uint8_t kTdesAlternativeId = 0x00;

std::optional<KeyAlgorithm> key_algorithm_from_id(std::uint8_t id);
std::optional<CipherAlgorithm> cipher_algorithm_from_id(std::uint8_t id);

// The names the state file uses: "rsa2048", "eccp256", "eccp384"; "3des", "aes128"...
std::string_view name_of(KeyAlgorithm algorithm);
std::string_view name_of(CipherAlgorithm algorithm);
std::optional<KeyAlgorithm> key_algorithm_named(std::string_view name);
std::optional<CipherAlgorithm> cipher_algorithm_named(std::string_view name);

std::size_t key_length(CipherAlgorithm algorithm);
std::size_t block_length(CipherAlgorithm algorithm);

}  // namespace emulator::piv
