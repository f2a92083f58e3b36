#pragma once
// The key algorithms the card offers, and their algorithm attributes (data objects C1, C2
// and C3): RSA 2048 and 4096, ECDSA and ECDH on P-256 and P-384, EdDSA on Ed25519 and
// ECDH on X25519.

#include "emulator/bytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace emulator::openpgp {

// The card's three keys, in the order of their data objects.
enum class KeySlot : std::uint8_t { signature = 0, decryption = 1, authentication = 2 };
inline constexpr std::array<KeySlot, 3> kKeySlots{KeySlot::signature, KeySlot::decryption, KeySlot::authentication};
inline constexpr std::size_t slot_index(KeySlot slot) { return static_cast<std::size_t>(slot); }

enum class Algorithm : std::uint8_t {
    rsa2048,
    rsa4096,
    ecdsa_p256,
    ecdsa_p384,
    ecdh_p256,
    ecdh_p384,
    ed25519,
    x25519,
};

enum class AlgorithmFamily : std::uint8_t { rsa, ecdsa, ecdh, eddsa };

struct AlgorithmTraits {
    Algorithm algorithm;
    AlgorithmFamily family;
    std::string_view openssl_name;  // EVP key type
    std::string_view curve_name;    // OpenSSL group name of a NIST curve; empty otherwise
    unsigned key_bits;              // RSA modulus bits; the curve's field bits
};

const AlgorithmTraits& traits(Algorithm algorithm);

// Whether the slot may hold keys of the algorithm: signing algorithms for the signature and
// authentication keys, deciphering ones for the decryption key.
bool slot_accepts(KeySlot slot, Algorithm algorithm);

// The attributes' canonical bytes (RSA with standard import format; curves by OID alone).
Bytes encode_attributes(Algorithm algorithm);

// The algorithm that attributes name; nullopt for any the card does not offer. RSA in any
// of the four import formats and curve OIDs with or without the trailing FF are accepted.
std::optional<Algorithm> parse_attributes(std::span<const std::uint8_t> attributes);

// Every algorithm the slot accepts, in the order of the algorithm information object.
std::span<const Algorithm> algorithms_for(KeySlot slot);

// A factory-fresh card's algorithm for the slot.
inline constexpr Algorithm kDefaultAlgorithm = Algorithm::rsa2048;

}  // namespace emulator::openpgp
