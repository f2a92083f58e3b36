#include "emulator/openpgp/password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace emulator::openpgp {
namespace {

constexpr std::size_t kSaltSize = 16;

Bytes salted_digest(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> value) {
    Bytes input(salt.begin(), salt.end());
    input.insert(input.end(), value.begin(), value.end());
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) return {};
    OPENSSL_cleanse(input.data(), input.size());
    digest.resize(length);
    return digest;
}

}  // namespace

Password Password::with_value(std::span<const std::uint8_t> value) {
    Password password;
    password.salt.resize(kSaltSize);
    if (RAND_bytes(password.salt.data(), static_cast<int>(password.salt.size())) != 1) password.salt.clear();
    password.digest = salted_digest(password.salt, value);
    password.length = value.size();
    password.tries_left = kDefaultTries;
    return password;
}

Password Password::with_value(std::string_view value) {
    return with_value(std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
}

bool Password::matches(std::span<const std::uint8_t> candidate) const {
    if (!is_set() || candidate.size() != length) return false;
    const Bytes digest_of_candidate = salted_digest(salt, candidate);
    return digest_of_candidate.size() == digest.size() &&
           CRYPTO_memcmp(digest_of_candidate.data(), digest.data(), digest.size()) == 0;
}

}  // namespace emulator::openpgp
