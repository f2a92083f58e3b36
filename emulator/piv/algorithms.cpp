#include "emulator/piv/algorithms.h"

#include <array>
#include <utility>

namespace emulator::piv {
namespace {

constexpr std::array<std::pair<KeyAlgorithm, std::string_view>, 3> kKeyNames{{
    {KeyAlgorithm::rsa2048, "rsa2048"},
    {KeyAlgorithm::ecc_p256, "eccp256"},
    {KeyAlgorithm::ecc_p384, "eccp384"},
}};

struct CipherFacts {
    CipherAlgorithm algorithm;
    std::string_view name;
    std::size_t key_length;
    std::size_t block_length;
};

constexpr std::size_t kDesBlock = 8;
constexpr std::size_t kAesBlock = 16;

constexpr std::array<CipherFacts, 4> kCiphers{{
    {CipherAlgorithm::tdes, "3des", 24, kDesBlock},
    {CipherAlgorithm::aes128, "aes128", 16, kAesBlock},
    {CipherAlgorithm::aes192, "aes192", 24, kAesBlock},
    {CipherAlgorithm::aes256, "aes256", 32, kAesBlock},
}};

const CipherFacts& facts(CipherAlgorithm algorithm) {
    for (const CipherFacts& entry : kCiphers) {
        if (entry.algorithm == algorithm) return entry;
    }
    return kCiphers.front();
}

}  // namespace

std::optional<KeyAlgorithm> key_algorithm_from_id(std::uint8_t id) {
    for (const auto& [algorithm, name] : kKeyNames) {
        if (static_cast<std::uint8_t>(algorithm) == id) return algorithm;
    }
    return std::nullopt;
}

std::optional<CipherAlgorithm> cipher_algorithm_from_id(std::uint8_t id) {
    if (id == kTdesAlternativeId) return CipherAlgorithm::tdes;
    for (const CipherFacts& entry : kCiphers) {
        if (static_cast<std::uint8_t>(entry.algorithm) == id) return entry.algorithm;
    }
    return std::nullopt;
}

std::string_view name_of(KeyAlgorithm algorithm) {
    for (const auto& [candidate, name] : kKeyNames) {
        if (candidate == algorithm) return name;
    }
    return {};
}

std::string_view name_of(CipherAlgorithm algorithm) { return facts(algorithm).name; }

std::optional<KeyAlgorithm> key_algorithm_named(std::string_view name) {
    for (const auto& [algorithm, candidate] : kKeyNames) {
        if (candidate == name) return algorithm;
    }
    return std::nullopt;
}

std::optional<CipherAlgorithm> cipher_algorithm_named(std::string_view name) {
    for (const CipherFacts& entry : kCiphers) {
        if (entry.name == name) return entry.algorithm;
    }
    return std::nullopt;
}

std::size_t key_length(CipherAlgorithm algorithm) { return facts(algorithm).key_length; }
std::size_t block_length(CipherAlgorithm algorithm) { return facts(algorithm).block_length; }

}  // namespace emulator::piv
