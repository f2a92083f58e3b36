#include "emulator/openpgp/private_key.h"

#include "iso7816/ber_tlv_writer.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <utility>

namespace emulator::openpgp {
namespace {

template <auto free_function>
struct Freer {
    template <typename T>
    void operator()(T* pointer) const {
        free_function(pointer);
    }
};

using KeyPointer = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;
using ContextPointer = std::unique_ptr<EVP_PKEY_CTX, Freer<EVP_PKEY_CTX_free>>;
using DigestContextPointer = std::unique_ptr<EVP_MD_CTX, Freer<EVP_MD_CTX_free>>;
using NumberPointer = std::unique_ptr<BIGNUM, Freer<BN_clear_free>>;
using NumberContextPointer = std::unique_ptr<BN_CTX, Freer<BN_CTX_free>>;
using ParameterBuilderPointer = std::unique_ptr<OSSL_PARAM_BLD, Freer<OSSL_PARAM_BLD_free>>;
using ParametersPointer = std::unique_ptr<OSSL_PARAM, Freer<OSSL_PARAM_free>>;
using GroupPointer = std::unique_ptr<EC_GROUP, Freer<EC_GROUP_free>>;
using PointPointer = std::unique_ptr<EC_POINT, Freer<EC_POINT_free>>;
using SignaturePointer = std::unique_ptr<ECDSA_SIG, Freer<ECDSA_SIG_free>>;
using BioPointer = std::unique_ptr<BIO, Freer<BIO_free>>;

constexpr std::uint8_t kTagPublicExponent = 0x91;
constexpr std::uint8_t kTagFirstPrime = 0x92;
constexpr std::uint8_t kTagPrivateScalar = 0x92;
constexpr std::uint8_t kTagSecondPrime = 0x93;
constexpr std::uint8_t kTagCurvePublicKey = 0x99;
constexpr std::uint8_t kTagImportedModulus = 0x97;
constexpr std::uint32_t kTagModulus = 0x81;
constexpr std::uint32_t kTagExponent = 0x82;
constexpr std::uint32_t kTagPublicPoint = 0x86;
constexpr std::size_t kRawCurveKeySize = 32;
constexpr std::size_t kPkcs1Overhead = 11;
constexpr std::uint8_t kNativePointPrefix = 0x40;

platform::Failure openssl_failure(std::string reason) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    std::string text;
    if (code != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text = buffer;
    }
    return {std::move(reason), text};
}

NumberPointer number(std::span<const std::uint8_t> big_endian) {
    return NumberPointer(BN_bin2bn(big_endian.data(), static_cast<int>(big_endian.size()), nullptr));
}

Bytes number_bytes(const BIGNUM* value, std::size_t width = 0) {
    const auto natural = static_cast<std::size_t>(BN_num_bytes(value));
    Bytes bytes(width > natural ? width : natural);
    BN_bn2binpad(value, bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
}

const KeyParts::mapped_type* part(const KeyParts& parts, std::uint8_t tag) {
    auto found = parts.find(tag);
    return found == parts.end() || found->second.empty() ? nullptr : &found->second;
}

bool matches(Algorithm algorithm, EVP_PKEY* key) {
    const auto& entry = traits(algorithm);
    if (EVP_PKEY_is_a(key, std::string(entry.openssl_name).c_str()) != 1) return false;
    if (entry.family == AlgorithmFamily::rsa || !entry.curve_name.empty()) {
        return static_cast<unsigned>(EVP_PKEY_get_bits(key)) == entry.key_bits;
    }
    return true;
}

// The key's consistency as OpenSSL checks it: an imported key whose parts disagree is refused
// before it can sign anything.
bool consistent(EVP_PKEY* key) {
    ContextPointer context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    return context && EVP_PKEY_pairwise_check(context.get()) == 1;
}

KeyPointer from_parameters(const char* type, OSSL_PARAM_BLD* builder) {
    ParametersPointer parameters(OSSL_PARAM_BLD_to_param(builder));
    ContextPointer context(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    EVP_PKEY* key = nullptr;
    if (!parameters || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_KEYPAIR, parameters.get()) != 1) {
        return nullptr;
    }
    return KeyPointer(key);
}

KeyPointer import_rsa(const KeyParts& parts) {
    const auto* e_bytes = part(parts, kTagPublicExponent);
    const auto* p_bytes = part(parts, kTagFirstPrime);
    const auto* q_bytes = part(parts, kTagSecondPrime);
    if (e_bytes == nullptr || p_bytes == nullptr || q_bytes == nullptr) return nullptr;
    NumberContextPointer scratch(BN_CTX_new());
    auto e = number(*e_bytes), p = number(*p_bytes), q = number(*q_bytes);
    NumberPointer n(BN_new()), d(BN_new()), dp(BN_new()), dq(BN_new()), qinv(BN_new());
    NumberPointer p1(BN_dup(p.get())), q1(BN_dup(q.get())), phi(BN_new());
    if (!scratch || !e || !p || !q || !n || !d || !dp || !dq || !qinv || !p1 || !q1 || !phi) return nullptr;
    if (BN_mul(n.get(), p.get(), q.get(), scratch.get()) != 1 || BN_sub_word(p1.get(), 1) != 1 ||
        BN_sub_word(q1.get(), 1) != 1 || BN_mul(phi.get(), p1.get(), q1.get(), scratch.get()) != 1 ||
        BN_mod_inverse(d.get(), e.get(), phi.get(), scratch.get()) == nullptr ||
        BN_mod(dp.get(), d.get(), p1.get(), scratch.get()) != 1 ||
        BN_mod(dq.get(), d.get(), q1.get(), scratch.get()) != 1 ||
        BN_mod_inverse(qinv.get(), q.get(), p.get(), scratch.get()) == nullptr) {
        return nullptr;
    }
    // A modulus given beside the primes (import formats 01 and 03) has to be their product.
    if (const auto* given = part(parts, kTagImportedModulus); given != nullptr) {
        auto given_n = number(*given);
        if (!given_n || BN_cmp(given_n.get(), n.get()) != 0) return nullptr;
    }
    ParameterBuilderPointer builder(OSSL_PARAM_BLD_new());
    if (!builder || OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_D, d.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, p.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, q.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv.get()) != 1) {
        return nullptr;
    }
    return from_parameters("RSA", builder.get());
}

int curve_nid(Algorithm algorithm) { return traits(algorithm).key_bits == 256 ? NID_X9_62_prime256v1 : NID_secp384r1; }

// The public point of a NIST-curve private scalar, uncompressed.
std::optional<Bytes> public_point(Algorithm algorithm, const BIGNUM* scalar) {
    GroupPointer group(EC_GROUP_new_by_curve_name(curve_nid(algorithm)));
    if (!group) return std::nullopt;
    PointPointer point(EC_POINT_new(group.get()));
    NumberContextPointer scratch(BN_CTX_new());
    if (!point || !scratch || BN_is_zero(scalar) || BN_cmp(scalar, EC_GROUP_get0_order(group.get())) >= 0 ||
        EC_POINT_mul(group.get(), point.get(), scalar, nullptr, nullptr, scratch.get()) != 1) {
        return std::nullopt;
    }
    const std::size_t size =
        EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, scratch.get());
    Bytes encoded(size);
    if (size == 0 || EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, encoded.data(),
                                        encoded.size(), scratch.get()) != size) {
        return std::nullopt;
    }
    return encoded;
}

KeyPointer import_nist(Algorithm algorithm, const KeyParts& parts) {
    const auto* scalar_bytes = part(parts, kTagPrivateScalar);
    if (scalar_bytes == nullptr) return nullptr;
    auto scalar = number(*scalar_bytes);
    if (!scalar) return nullptr;
    auto point = public_point(algorithm, scalar.get());
    if (!point) return nullptr;
    // A public key given beside the scalar has to be the scalar's own.
    if (const auto* given = part(parts, kTagCurvePublicKey); given != nullptr && *given != *point) return nullptr;
    ParameterBuilderPointer builder(OSSL_PARAM_BLD_new());
    const std::string group(traits(algorithm).curve_name);
    if (!builder || OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, group.c_str(), 0) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get()) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point->data(), point->size()) != 1) {
        return nullptr;
    }
    return from_parameters("EC", builder.get());
}

KeyPointer raw_private_key(Algorithm algorithm, std::span<const std::uint8_t> secret) {
    const std::string name(traits(algorithm).openssl_name);
    return KeyPointer(EVP_PKEY_new_raw_private_key_ex(nullptr, name.c_str(), nullptr, secret.data(), secret.size()));
}

Bytes raw_public_key(EVP_PKEY* key) {
    Bytes point(kRawCurveKeySize);
    std::size_t length = point.size();
    if (EVP_PKEY_get_raw_public_key(key, point.data(), &length) != 1) return {};
    point.resize(length);
    return point;
}

// An X25519 secret comes as OpenPGP keeps it, big-endian (the native bytes reversed): so gpg
// sends it. With its public key beside it (attributes ending in FF), either order is taken,
// the one whose public key that is.
KeyPointer import_x25519(const KeyParts& parts) {
    const auto* secret = part(parts, kTagPrivateScalar);
    if (secret == nullptr || secret->size() != kRawCurveKeySize) return nullptr;
    const Bytes native(secret->rbegin(), secret->rend());
    const auto* given = part(parts, kTagCurvePublicKey);
    if (given == nullptr) return raw_private_key(Algorithm::x25519, native);
    std::span<const std::uint8_t> wanted(*given);
    if (wanted.size() == kRawCurveKeySize + 1 && wanted[0] == kNativePointPrefix) wanted = wanted.subspan(1);
    for (const Bytes* candidate : {&native, secret}) {
        KeyPointer key = raw_private_key(Algorithm::x25519, *candidate);
        if (key && std::ranges::equal(raw_public_key(key.get()), wanted)) return key;
    }
    return nullptr;
}

KeyPointer import_raw(Algorithm algorithm, const KeyParts& parts) {
    if (algorithm == Algorithm::x25519) return import_x25519(parts);
    const auto* secret = part(parts, kTagPrivateScalar);
    if (secret == nullptr || secret->size() != kRawCurveKeySize) return nullptr;
    KeyPointer key = raw_private_key(algorithm, *secret);
    // A public key given beside the seed has to be the seed's own.
    const auto* given = part(parts, kTagCurvePublicKey);
    if (key && given != nullptr && raw_public_key(key.get()) != *given) return nullptr;
    return key;
}

std::optional<Bytes> rsa_sign(EVP_PKEY* key, std::span<const std::uint8_t> input) {
    const auto size = static_cast<std::size_t>(EVP_PKEY_get_size(key));
    if (input.empty() || input.size() + kPkcs1Overhead > size) return std::nullopt;
    ContextPointer context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    Bytes signature(size);
    std::size_t length = signature.size();
    if (!context || EVP_PKEY_sign_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_sign(context.get(), signature.data(), &length, input.data(), input.size()) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    signature.resize(length);
    return signature;
}

std::optional<Bytes> ecdsa_sign(Algorithm algorithm, EVP_PKEY* key, std::span<const std::uint8_t> digest) {
    if (digest.empty()) return std::nullopt;
    ContextPointer context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    std::size_t length = 0;
    if (!context || EVP_PKEY_sign_init(context.get()) != 1 ||
        EVP_PKEY_sign(context.get(), nullptr, &length, digest.data(), digest.size()) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    Bytes der(length);
    if (EVP_PKEY_sign(context.get(), der.data(), &length, digest.data(), digest.size()) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    const unsigned char* cursor = der.data();
    SignaturePointer parsed(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(length)));
    if (!parsed) return std::nullopt;
    const std::size_t width = (traits(algorithm).key_bits + 7) / 8;
    Bytes signature = number_bytes(ECDSA_SIG_get0_r(parsed.get()), width);
    Bytes s = number_bytes(ECDSA_SIG_get0_s(parsed.get()), width);
    signature.insert(signature.end(), s.begin(), s.end());
    return signature;
}

std::optional<Bytes> eddsa_sign(EVP_PKEY* key, std::span<const std::uint8_t> message) {
    DigestContextPointer context(EVP_MD_CTX_new());
    std::size_t length = 0;
    if (!context || EVP_DigestSignInit_ex(context.get(), nullptr, nullptr, nullptr, nullptr, key, nullptr) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, message.data(), message.size()) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    Bytes signature(length);
    if (EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    signature.resize(length);
    return signature;
}

KeyPointer peer_key(Algorithm algorithm, std::span<const std::uint8_t> point) {
    if (algorithm == Algorithm::x25519) {
        if (point.size() != kRawCurveKeySize) return nullptr;
        return KeyPointer(EVP_PKEY_new_raw_public_key_ex(nullptr, "X25519", nullptr, point.data(), point.size()));
    }
    ParameterBuilderPointer builder(OSSL_PARAM_BLD_new());
    const std::string group(traits(algorithm).curve_name);
    if (!builder || OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, group.c_str(), 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) != 1) {
        return nullptr;
    }
    ParametersPointer parameters(OSSL_PARAM_BLD_to_param(builder.get()));
    ContextPointer context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (!parameters || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, parameters.get()) != 1) {
        return nullptr;
    }
    KeyPointer peer(key);
    // fromdata takes any octets of the right shape; the point has to be on the curve.
    ContextPointer check(EVP_PKEY_CTX_new_from_pkey(nullptr, peer.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1) return nullptr;
    return peer;
}

std::string pem_text(EVP_PKEY* key) {
    BioPointer bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) return {};
    char* text = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &text);
    return length > 0 ? std::string(text, static_cast<std::size_t>(length)) : std::string();
}

}  // namespace

PrivateKey::PrivateKey(Algorithm algorithm, EVP_PKEY* key) : algorithm_(algorithm), key_(key), pem_(pem_text(key)) {}
PrivateKey::PrivateKey(PrivateKey&& other) noexcept
    : algorithm_(other.algorithm_), key_(std::exchange(other.key_, nullptr)), pem_(std::move(other.pem_)) {}
PrivateKey& PrivateKey::operator=(PrivateKey&& other) noexcept {
    if (this != &other) {
        EVP_PKEY_free(key_);
        algorithm_ = other.algorithm_;
        key_ = std::exchange(other.key_, nullptr);
        pem_ = std::move(other.pem_);
    }
    return *this;
}
PrivateKey::~PrivateKey() { EVP_PKEY_free(key_); }

platform::Result<PrivateKey> PrivateKey::generate(Algorithm algorithm) {
    const auto& entry = traits(algorithm);
    const std::string name(entry.openssl_name);
    ContextPointer context(EVP_PKEY_CTX_new_from_name(nullptr, name.c_str(), nullptr));
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1) return openssl_failure("cannot start key generation");
    if (entry.family == AlgorithmFamily::rsa &&
        EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), static_cast<int>(entry.key_bits)) != 1) {
        return openssl_failure("cannot set the RSA key size");
    }
    if (!entry.curve_name.empty() &&
        EVP_PKEY_CTX_set_group_name(context.get(), std::string(entry.curve_name).c_str()) != 1) {
        return openssl_failure("cannot set the curve");
    }
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_generate(context.get(), &key) != 1) return openssl_failure("key generation failed");
    return PrivateKey(algorithm, key);
}

platform::Result<PrivateKey> PrivateKey::import(Algorithm algorithm, const KeyParts& parts) {
    KeyPointer key;
    switch (traits(algorithm).family) {
    case AlgorithmFamily::rsa: key = import_rsa(parts); break;
    case AlgorithmFamily::ecdsa:
    case AlgorithmFamily::ecdh:
        key = traits(algorithm).curve_name.empty() ? import_raw(algorithm, parts) : import_nist(algorithm, parts);
        break;
    case AlgorithmFamily::eddsa: key = import_raw(algorithm, parts); break;
    }
    if (!key) return openssl_failure("the key parts make no key");
    if (!matches(algorithm, key.get())) return platform::Failure{"the key has another size or curve", ""};
    if (traits(algorithm).family == AlgorithmFamily::rsa && !consistent(key.get())) {
        return openssl_failure("the key parts do not belong together");
    }
    return PrivateKey(algorithm, key.release());
}

platform::Result<PrivateKey> PrivateKey::from_pem(Algorithm algorithm, const std::string& pem) {
    BioPointer bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return openssl_failure("cannot read the key");
    KeyPointer key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key) return openssl_failure("the key is no PEM private key");
    if (!matches(algorithm, key.get())) return platform::Failure{"the key is not of its slot's algorithm", ""};
    return PrivateKey(algorithm, key.release());
}

std::size_t PrivateKey::modulus_size() const {
    return traits(algorithm_).family == AlgorithmFamily::rsa ? static_cast<std::size_t>(EVP_PKEY_get_size(key_)) : 0;
}

Bytes PrivateKey::public_key_objects() const {
    Bytes objects;
    const auto& entry = traits(algorithm_);
    if (entry.family == AlgorithmFamily::rsa) {
        BIGNUM* n = nullptr;
        BIGNUM* e = nullptr;
        EVP_PKEY_get_bn_param(key_, OSSL_PKEY_PARAM_RSA_N, &n);
        EVP_PKEY_get_bn_param(key_, OSSL_PKEY_PARAM_RSA_E, &e);
        NumberPointer modulus(n), exponent(e);
        if (!modulus || !exponent) return {};
        iso7816::append_tlv(objects, kTagModulus, number_bytes(modulus.get()));
        iso7816::append_tlv(objects, kTagExponent, number_bytes(exponent.get()));
        return objects;
    }
    Bytes point(kRawCurveKeySize * 4);
    std::size_t length = point.size();
    if (!entry.curve_name.empty()) {
        if (EVP_PKEY_get_octet_string_param(key_, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &length) != 1) {
            return {};
        }
    } else if (EVP_PKEY_get_raw_public_key(key_, point.data(), &length) != 1) {
        return {};
    }
    point.resize(length);
    iso7816::append_tlv(objects, kTagPublicPoint, point);
    return objects;
}

std::optional<Bytes> PrivateKey::sign(std::span<const std::uint8_t> input) const {
    switch (traits(algorithm_).family) {
    case AlgorithmFamily::rsa: return rsa_sign(key_, input);
    case AlgorithmFamily::ecdsa: return ecdsa_sign(algorithm_, key_, input);
    case AlgorithmFamily::eddsa: return eddsa_sign(key_, input);
    case AlgorithmFamily::ecdh: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<Bytes> PrivateKey::decipher(std::span<const std::uint8_t> cryptogram) const {
    const std::size_t size = modulus_size();
    if (size == 0 || cryptogram.empty() || cryptogram.size() > size) return std::nullopt;
    // A cryptogram whose leading zero bytes were left off is the same number.
    Bytes padded(size - cryptogram.size(), 0);
    padded.insert(padded.end(), cryptogram.begin(), cryptogram.end());
    ContextPointer context(EVP_PKEY_CTX_new_from_pkey(nullptr, key_, nullptr));
    Bytes plain(size);
    std::size_t length = plain.size();
    if (!context || EVP_PKEY_decrypt_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_decrypt(context.get(), plain.data(), &length, padded.data(), padded.size()) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    plain.resize(length);
    return plain;
}

std::optional<Bytes> PrivateKey::shared_secret(std::span<const std::uint8_t> peer_point) const {
    if (traits(algorithm_).family != AlgorithmFamily::ecdh) return std::nullopt;
    auto peer = peer_key(algorithm_, peer_point);
    ContextPointer context(EVP_PKEY_CTX_new_from_pkey(nullptr, key_, nullptr));
    std::size_t length = 0;
    if (!peer || !context || EVP_PKEY_derive_init(context.get()) != 1 ||
        EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(context.get(), nullptr, &length) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    Bytes secret(length);
    if (EVP_PKEY_derive(context.get(), secret.data(), &length) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    secret.resize(length);
    return secret;
}

}  // namespace emulator::openpgp
