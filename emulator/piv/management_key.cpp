/*
 * Enciphers or deciphers a single block, draws random bytes and compares secrets, all on top of
 * OpenSSL. Both cipher directions run through one_block, which checks the key and block lengths
 * before it creates a cipher context. No state is kept between calls. When an OpenSSL call fails,
 * the caller gets nullopt and the error queue is emptied, so that later OpenSSL code does not find
 * a stale error.
 */
#include "emulator/piv/management_key.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace emulator::piv {
namespace {

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

const EVP_CIPHER* cipher_of(CipherAlgorithm algorithm) {
    switch (algorithm) {
    case CipherAlgorithm::tdes: return EVP_des_ede3_ecb();
    case CipherAlgorithm::aes128: return EVP_aes_128_ecb();
    case CipherAlgorithm::aes192: return EVP_aes_192_ecb();
    case CipherAlgorithm::aes256: return EVP_aes_256_ecb();
    }
    return nullptr;
}

// The values are passed as the enc argument of EVP_CipherInit_ex, where 1 enciphers and 0
// deciphers, so they must not be renumbered.
enum class Direction { decipher = 0, encipher = 1 };

std::optional<Bytes> one_block(const ManagementKey& key, std::span<const std::uint8_t> block, Direction direction) {
    if (key.key.size() != key_length(key.algorithm) || block.size() != block_length(key.algorithm)) return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context(EVP_CIPHER_CTX_new());
    if (!context || EVP_CipherInit_ex(context.get(), cipher_of(key.algorithm), nullptr, key.key.data(), nullptr,
                                      static_cast<int>(direction)) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    // With padding left on, enciphering would add a second block, and deciphering would take the
    // block's end for padding.
    EVP_CIPHER_CTX_set_padding(context.get(), 0);
    // One block of spare room for the update call; the resize below cuts the buffer to what was
    // written.
    Bytes output(block.size() + block_length(key.algorithm));
    int written = 0;
    int final_written = 0;
    if (EVP_CipherUpdate(context.get(), output.data(), &written, block.data(), static_cast<int>(block.size())) != 1 ||
        EVP_CipherFinal_ex(context.get(), output.data() + written, &final_written) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    output.resize(static_cast<std::size_t>(written + final_written));
    return output;
}

}  // namespace

ManagementKey default_management_key() {
    constexpr std::size_t kRepeats = 3;
    ManagementKey key;
    for (std::size_t round = 0; round < kRepeats; ++round) {
        for (std::uint8_t byte = 1; byte <= 8; ++byte) key.key.push_back(byte);
    }
    return key;
}

std::optional<Bytes> encrypt_block(const ManagementKey& key, std::span<const std::uint8_t> block) {
    return one_block(key, block, Direction::encipher);
}

std::optional<Bytes> decrypt_block(const ManagementKey& key, std::span<const std::uint8_t> block) {
    return one_block(key, block, Direction::decipher);
}

std::optional<Bytes> random_bytes(std::size_t count) {
    Bytes bytes(count);
    if (count != 0 && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    return bytes;
}

bool same_secret(std::span<const std::uint8_t> left, std::span<const std::uint8_t> right) {
    // The lengths must match first, because CRYPTO_memcmp reads left.size() bytes from both sides.
    return left.size() == right.size() && CRYPTO_memcmp(left.data(), right.data(), left.size()) == 0;
}

}  // namespace emulator::piv
