/*
 * Translates between the Algorithm enum and the attribute bytes that name an algorithm, and tells
 * which algorithms a key slot takes. Both directions work from one constant table: encoding looks
 * a row up by enum value, while parsing searches the rows for the modulus size or for the family
 * id and curve OID together. The first attribute byte decides between the RSA and the curve path.
 * The tables are constant, so the calls need no particular order.
 */
#include "emulator/openpgp/algorithm.h"

#include <algorithm>

namespace emulator::openpgp {
namespace {

constexpr std::uint8_t kRsaAlgorithmId = 0x01;
constexpr std::uint8_t kEcdhAlgorithmId = 0x12;
constexpr std::uint8_t kEcdsaAlgorithmId = 0x13;
constexpr std::uint8_t kEddsaAlgorithmId = 0x16;
constexpr std::uint16_t kRsaExponentBits = 32;
constexpr std::uint8_t kRsaStandardImportFormat = 0x00;
constexpr std::uint8_t kLastRsaImportFormat = 0x03;
constexpr std::uint8_t kImportWithPublicKey = 0xFF;
constexpr std::size_t kRsaAttributesSize = 6;

// The rows stand in the order of the Algorithm enum, because traits() uses the enum value as the
// index: ecdh_p256 has the value 4 and so is row 4, counting from 0. A new enum value needs its
// row at the same position.
constexpr std::array<AlgorithmTraits, 8> kTraits{{
    {Algorithm::rsa2048, AlgorithmFamily::rsa, "RSA", "", 2048},
    {Algorithm::rsa4096, AlgorithmFamily::rsa, "RSA", "", 4096},
    {Algorithm::ecdsa_p256, AlgorithmFamily::ecdsa, "EC", "P-256", 256},
    {Algorithm::ecdsa_p384, AlgorithmFamily::ecdsa, "EC", "P-384", 384},
    {Algorithm::ecdh_p256, AlgorithmFamily::ecdh, "EC", "P-256", 256},
    {Algorithm::ecdh_p384, AlgorithmFamily::ecdh, "EC", "P-384", 384},
    {Algorithm::ed25519, AlgorithmFamily::eddsa, "ED25519", "", 255},
    {Algorithm::x25519, AlgorithmFamily::ecdh, "X25519", "", 255},
}};

const Bytes kOidP256{0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
const Bytes kOidP384{0x2B, 0x81, 0x04, 0x00, 0x22};
const Bytes kOidEd25519{0x2B, 0x06, 0x01, 0x04, 0x01, 0xDA, 0x47, 0x0F, 0x01};
const Bytes kOidX25519{0x2B, 0x06, 0x01, 0x04, 0x01, 0x97, 0x55, 0x01, 0x05, 0x01};

constexpr std::array<Algorithm, 5> kSigningAlgorithms{Algorithm::rsa2048, Algorithm::rsa4096, Algorithm::ecdsa_p256,
                                                      Algorithm::ecdsa_p384, Algorithm::ed25519};
constexpr std::array<Algorithm, 5> kDecipheringAlgorithms{Algorithm::rsa2048, Algorithm::rsa4096, Algorithm::ecdh_p256,
                                                          Algorithm::ecdh_p384, Algorithm::x25519};

std::uint8_t algorithm_id(AlgorithmFamily family) {
    switch (family) {
    case AlgorithmFamily::rsa: return kRsaAlgorithmId;
    case AlgorithmFamily::ecdsa: return kEcdsaAlgorithmId;
    case AlgorithmFamily::ecdh: return kEcdhAlgorithmId;
    case AlgorithmFamily::eddsa: return kEddsaAlgorithmId;
    }
    return 0;
}

// RSA would fall into the default and get the X25519 OID, so callers sort RSA out first.
const Bytes& curve_oid(Algorithm algorithm) {
    switch (algorithm) {
    case Algorithm::ecdsa_p256:
    case Algorithm::ecdh_p256: return kOidP256;
    case Algorithm::ecdsa_p384:
    case Algorithm::ecdh_p384: return kOidP384;
    case Algorithm::ed25519: return kOidEd25519;
    default: return kOidX25519;
    }
}

std::optional<Algorithm> parse_rsa(std::span<const std::uint8_t> attributes) {
    // The import format byte may be left out, so five bytes pass as well as six. The check also
    // keeps the indexing below within the span.
    if (attributes.size() != kRsaAttributesSize && attributes.size() != kRsaAttributesSize - 1) return std::nullopt;
    // Both lengths are big-endian: 08 00 gives a 2048-bit modulus, and 00 20 the only exponent
    // length taken, 32 bits.
    const unsigned modulus_bits = static_cast<unsigned>(attributes[1] << 8 | attributes[2]);
    const unsigned exponent_bits = static_cast<unsigned>(attributes[3] << 8 | attributes[4]);
    if (exponent_bits != kRsaExponentBits) return std::nullopt;
    if (attributes.size() == kRsaAttributesSize && attributes[5] > kLastRsaImportFormat) return std::nullopt;
    for (const auto& entry : kTraits) {
        if (entry.family == AlgorithmFamily::rsa && entry.key_bits == modulus_bits) return entry.algorithm;
    }
    return std::nullopt;
}

// The id must match as well as the OID, since ECDSA and ECDH share the OIDs of the NIST curves:
// the P-256 OID means ecdsa_p256 under 13 and ecdh_p256 under 12.
std::optional<Algorithm> parse_curve(std::uint8_t id, std::span<const std::uint8_t> oid) {
    // None of the known OIDs ends in FF, so dropping one trailing FF cannot cut into a curve's own
    // bytes.
    if (!oid.empty() && oid.back() == kImportWithPublicKey) oid = oid.first(oid.size() - 1);
    for (const auto& entry : kTraits) {
        if (entry.family == AlgorithmFamily::rsa || algorithm_id(entry.family) != id) continue;
        const Bytes& expected = curve_oid(entry.algorithm);
        if (std::ranges::equal(oid, expected)) return entry.algorithm;
    }
    return std::nullopt;
}

}  // namespace

const AlgorithmTraits& traits(Algorithm algorithm) { return kTraits[static_cast<std::size_t>(algorithm)]; }

bool slot_accepts(KeySlot slot, Algorithm algorithm) {
    // Both calls return a span over the same constant array, which is what makes the two iterators
    // comparable.
    return std::ranges::find(algorithms_for(slot), algorithm) != algorithms_for(slot).end();
}

std::span<const Algorithm> algorithms_for(KeySlot slot) {
    if (slot == KeySlot::decryption) return kDecipheringAlgorithms;
    return kSigningAlgorithms;
}

Bytes encode_attributes(Algorithm algorithm) {
    const auto& entry = traits(algorithm);
    Bytes attributes{algorithm_id(entry.family)};
    if (entry.family == AlgorithmFamily::rsa) {
        // For RSA 4096 the whole result is 01 10 00 00 20 00.
        attributes.push_back(static_cast<std::uint8_t>(entry.key_bits >> 8));
        attributes.push_back(static_cast<std::uint8_t>(entry.key_bits & 0xFF));
        attributes.push_back(0x00);
        attributes.push_back(static_cast<std::uint8_t>(kRsaExponentBits));
        attributes.push_back(kRsaStandardImportFormat);
        return attributes;
    }
    const Bytes& oid = curve_oid(algorithm);
    attributes.resize(1 + oid.size());
    std::copy(oid.begin(), oid.end(), attributes.begin() + 1);
    return attributes;
}

std::optional<Algorithm> parse_attributes(std::span<const std::uint8_t> attributes) {
    if (attributes.empty()) return std::nullopt;
    if (attributes[0] == kRsaAlgorithmId) return parse_rsa(attributes);
    return parse_curve(attributes[0], attributes.subspan(1));
}

}  // namespace emulator::openpgp
