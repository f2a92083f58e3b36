#include "emulator/piv/asymmetric_key.h"

#include "iso7816/ber_tlv_writer.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <array>
#include <cstring>

namespace emulator::piv {
namespace {

constexpr int kRsaBits = 2048;
constexpr std::uint32_t kPublicKeyTemplate = 0x7F49;
constexpr std::uint32_t kModulus = 0x81;
constexpr std::uint32_t kExponent = 0x82;
constexpr std::uint32_t kPoint = 0x86;

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextDeleter {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct BignumDeleter {
    void operator()(BIGNUM* number) const { BN_free(number); }
};
using Context = std::unique_ptr<EVP_PKEY_CTX, ContextDeleter>;

std::string openssl_error() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return {};
    std::array<char, 256> text{};
    ERR_error_string_n(code, text.data(), text.size());
    return text.data();
}

const char* curve_name(KeyAlgorithm algorithm) { return algorithm == KeyAlgorithm::ecc_p384 ? "P-384" : "P-256"; }

bool is_ec(KeyAlgorithm algorithm) { return algorithm != KeyAlgorithm::rsa2048; }

int bits_of(KeyAlgorithm algorithm) {
    switch (algorithm) {
    case KeyAlgorithm::rsa2048: return kRsaBits;
    case KeyAlgorithm::ecc_p256: return 256;
    case KeyAlgorithm::ecc_p384: return 384;
    }
    return 0;
}

std::optional<std::string> pem_of(EVP_PKEY* key) {
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return std::nullopt;
    char* text = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &text);
    if (length <= 0 || text == nullptr) return std::nullopt;
    return std::string(text, static_cast<std::size_t>(length));
}

// A PEM that asks for a passphrase is refused at once instead of prompting on a terminal.
int no_passphrase(char*, int, int, void*) { return 0; }

Bytes bignum_bytes(const BIGNUM* number) {
    Bytes bytes(static_cast<std::size_t>(BN_num_bytes(number)));
    BN_bn2bin(number, bytes.data());
    return bytes;
}

std::optional<Bytes> rsa_parameter(EVP_PKEY* key, const char* name) {
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) return std::nullopt;
    std::unique_ptr<BIGNUM, BignumDeleter> number(raw);
    return bignum_bytes(number.get());
}

std::optional<Bytes> encoded_point(EVP_PKEY* key) {
    std::size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0, &length) != 1) {
        return std::nullopt;
    }
    Bytes point(length);
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(), point.size(), &length) !=
        1) {
        return std::nullopt;
    }
    point.resize(length);
    return point;
}

std::shared_ptr<EVP_PKEY> peer_key(KeyAlgorithm algorithm, std::span<const std::uint8_t> point) {
    Context context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!context || EVP_PKEY_fromdata_init(context.get()) != 1) return nullptr;
    std::string group = curve_name(algorithm);
    Bytes point_copy(point.begin(), point.end());
    std::array<OSSL_PARAM, 3> params{
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group.data(), 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point_copy.data(), point_copy.size()),
        OSSL_PARAM_construct_end(),
    };
    EVP_PKEY* peer = nullptr;
    if (EVP_PKEY_fromdata(context.get(), &peer, EVP_PKEY_PUBLIC_KEY, params.data()) != 1) return nullptr;
    return std::shared_ptr<EVP_PKEY>(peer, PkeyDeleter{});
}

std::optional<Bytes> rsa_raw(EVP_PKEY* key, std::span<const std::uint8_t> input) {
    Context context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!context || EVP_PKEY_decrypt_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_NO_PADDING) != 1) {
        return std::nullopt;
    }
    std::size_t length = 0;
    if (EVP_PKEY_decrypt(context.get(), nullptr, &length, input.data(), input.size()) != 1) return std::nullopt;
    Bytes output(length);
    if (EVP_PKEY_decrypt(context.get(), output.data(), &length, input.data(), input.size()) != 1) return std::nullopt;
    output.resize(length);
    return output;
}

std::optional<Bytes> ecdsa(EVP_PKEY* key, std::span<const std::uint8_t> digest) {
    Context context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!context || EVP_PKEY_sign_init(context.get()) != 1) return std::nullopt;
    std::size_t length = 0;
    if (EVP_PKEY_sign(context.get(), nullptr, &length, digest.data(), digest.size()) != 1) return std::nullopt;
    Bytes signature(length);
    if (EVP_PKEY_sign(context.get(), signature.data(), &length, digest.data(), digest.size()) != 1) return std::nullopt;
    signature.resize(length);
    return signature;
}

}  // namespace

AsymmetricKey::AsymmetricKey(std::shared_ptr<EVP_PKEY> key, KeyAlgorithm algorithm, std::string pem)
    : key_(std::move(key)), algorithm_(algorithm), pem_(std::move(pem)) {}

platform::Result<AsymmetricKey> AsymmetricKey::generate(KeyAlgorithm algorithm) {
    EVP_PKEY* raw = is_ec(algorithm) ? EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve_name(algorithm))
                                     : EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(kRsaBits));
    if (raw == nullptr) return platform::Failure{"key generation failed", openssl_error()};
    std::shared_ptr<EVP_PKEY> key(raw, PkeyDeleter{});
    auto pem = pem_of(key.get());
    if (!pem) return platform::Failure{"the new key could not be encoded", openssl_error()};
    return AsymmetricKey(std::move(key), algorithm, std::move(*pem));
}

platform::Result<AsymmetricKey> AsymmetricKey::from_pem(const std::string& pem, KeyAlgorithm algorithm) {
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return platform::Failure{"no memory for the key", openssl_error()};
    EVP_PKEY* raw = PEM_read_bio_PrivateKey(bio.get(), nullptr, no_passphrase, nullptr);
    if (raw == nullptr) return platform::Failure{"the private key is not an unencrypted PEM key", openssl_error()};
    std::shared_ptr<EVP_PKEY> key(raw, PkeyDeleter{});
    const bool right_type = EVP_PKEY_is_a(key.get(), is_ec(algorithm) ? "EC" : "RSA") == 1;
    if (!right_type || EVP_PKEY_get_bits(key.get()) != bits_of(algorithm)) {
        return platform::Failure{"the private key is not " + std::string(name_of(algorithm)), {}};
    }
    return AsymmetricKey(std::move(key), algorithm, pem);
}

Bytes AsymmetricKey::public_key_template() const {
    Bytes inner;
    if (is_ec(algorithm_)) {
        iso7816::append_tlv(inner, kPoint, encoded_point(key_.get()).value_or(Bytes{}));
    } else {
        iso7816::append_tlv(inner, kModulus, rsa_parameter(key_.get(), OSSL_PKEY_PARAM_RSA_N).value_or(Bytes{}));
        iso7816::append_tlv(inner, kExponent, rsa_parameter(key_.get(), OSSL_PKEY_PARAM_RSA_E).value_or(Bytes{}));
    }
    Bytes outer;
    iso7816::append_tlv(outer, kPublicKeyTemplate, inner);
    return outer;
}

std::optional<Bytes> AsymmetricKey::private_operation(std::span<const std::uint8_t> input) const {
    if (is_ec(algorithm_)) {
        // Digests longer than the order are cut to its length by ECDSA itself; anything
        // beyond the longest digest a client sends is a malformed request.
        constexpr std::size_t kLongestDigest = 64;
        if (input.empty() || input.size() > kLongestDigest) return std::nullopt;
        return ecdsa(key_.get(), input);
    }
    if (input.size() != size_in_bytes()) return std::nullopt;
    return rsa_raw(key_.get(), input);
}

std::optional<Bytes> AsymmetricKey::agree(std::span<const std::uint8_t> peer_point) const {
    if (!is_ec(algorithm_) || peer_point.size() != 2 * size_in_bytes() + 1) return std::nullopt;
    auto peer = peer_key(algorithm_, peer_point);
    if (!peer) return std::nullopt;
    Context context(EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr));
    if (!context || EVP_PKEY_derive_init(context.get()) != 1 ||
        EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    std::size_t length = 0;
    if (EVP_PKEY_derive(context.get(), nullptr, &length) != 1) return std::nullopt;
    Bytes secret(length);
    if (EVP_PKEY_derive(context.get(), secret.data(), &length) != 1) return std::nullopt;
    secret.resize(length);
    return secret;
}

std::size_t AsymmetricKey::size_in_bytes() const { return static_cast<std::size_t>((bits_of(algorithm_) + 7) / 8); }

}  // namespace emulator::piv
