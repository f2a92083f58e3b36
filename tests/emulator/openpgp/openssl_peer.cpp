/*
 * Does with OpenSSL what a client of the card would do. Bytes from a GENERATE reply become an
 * EVP_PKEY in public_key_from_card, and that key then goes to signature_verifies, rsa_encrypt or
 * agree_with; outside_key goes the other way and takes a new key apart into tagged parts for
 * import. Where an algorithm is given, its traits entry picks the path: RSA by its family, named
 * curves by a filled curve_name, and the remaining keys as raw bytes. The functions keep no state
 * between calls, and keys are returned as owning pointers.
 */
#include "tests/emulator/openpgp/openssl_peer.h"

#include "iso7816/ber_tlv_reader.h"

#include <openssl/bn.h>
#include <algorithm>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace openpgptest {
namespace {

using emulator::openpgp::AlgorithmFamily;
using emulator::openpgp::traits;

// Lets a unique_ptr release the context on early returns too, as in signature_verifies.
struct ContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_PKEY_CTX, ContextFree>;

// Returns a number from the key as big-endian bytes without leading zeros, so the length follows
// the value. It is empty when the key has no such parameter. OpenSSL allocates the BIGNUM because
// value starts null, and it is released here.
Bytes bn_bytes(EVP_PKEY* key, const char* name) {
    BIGNUM* value = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &value) != 1) return {};
    Bytes bytes(static_cast<std::size_t>(BN_num_bytes(value)));
    BN_bn2bin(value, bytes.data());
    BN_free(value);
    return bytes;
}

// Turns the pushed parameters into a public key. The builder stays the caller's to free, and
// whatever was pushed by pointer must still be alive here, since OSSL_PARAM_BLD_to_param copies it
// only now.
Key from_data(const char* type, OSSL_PARAM_BLD* builder) {
    OSSL_PARAM* parameters = OSSL_PARAM_BLD_to_param(builder);
    Context context(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(context.get());
    EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, parameters);
    OSSL_PARAM_free(parameters);
    return Key(key);
}

Bytes public_point(EVP_PKEY* key, bool raw) {
    // Room for the longest point expected: an uncompressed P-521 point takes 1 + 66 + 66 = 133
    // bytes. OpenSSL writes the real length, and the buffer is then cut to it.
    Bytes point(200);
    std::size_t length = point.size();
    if (raw) {
        EVP_PKEY_get_raw_public_key(key, point.data(), &length);
    } else {
        EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &length);
    }
    point.resize(length);
    return point;
}

Bytes digest(std::string_view text) {
    Bytes out(32);
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), out.data(), &length, EVP_sha256(), nullptr);
    return out;
}

}  // namespace

Bytes sha256(std::string_view text) { return digest(text); }

Bytes sha256_digest_info(std::string_view text) {
    // The fixed DER start of a SHA-256 DigestInfo, 19 bytes. With the 32 bytes of hash the whole
    // is 51 bytes, so the outer length 0x31 is 49, and the closing 04 20 announces the 32 bytes
    // that follow.
    Bytes info{0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
               0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    const Bytes hash = digest(text);
    info.insert(info.end(), hash.begin(), hash.end());
    return info;
}

Key public_key_from_card(Algorithm algorithm, const Bytes& public_key_template) {
    using iso7816::find_tlv;
    auto outer = iso7816::read_tlv_level(public_key_template);
    // The reply must be one 7F49 template and nothing beside it; the key's parts are looked up one
    // level further down.
    if (!outer || outer->size() != 1 || outer->front().tag != 0x7F49) return nullptr;
    auto inner = iso7816::read_tlv_level(outer->front().value);
    if (!inner) return nullptr;
    const auto& entry = traits(algorithm);
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    Key key;
    if (entry.family == AlgorithmFamily::rsa) {
        auto n = find_tlv(inner.value(), 0x81), e = find_tlv(inner.value(), 0x82);
        if (!n || !e) return nullptr;
        BIGNUM* modulus = BN_bin2bn(n->value.data(), static_cast<int>(n->value.size()), nullptr);
        BIGNUM* exponent = BN_bin2bn(e->value.data(), static_cast<int>(e->value.size()), nullptr);
        OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_N, modulus);
        OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_E, exponent);
        key = from_data("RSA", builder);
        // The builder holds only pointers to the two numbers, so they may be freed only after
        // from_data has built its parameters.
        BN_free(modulus);
        BN_free(exponent);
    } else if (auto point = find_tlv(inner.value(), 0x86); point && !entry.curve_name.empty()) {
        // A named std::string gives the terminated text that OpenSSL wants and outlives the
        // from_data call below. The size 0 in the push makes OpenSSL measure the string itself.
        const std::string group(entry.curve_name);
        OSSL_PARAM_BLD_push_utf8_string(builder, OSSL_PKEY_PARAM_GROUP_NAME, group.c_str(), 0);
        OSSL_PARAM_BLD_push_octet_string(builder, OSSL_PKEY_PARAM_PUB_KEY, point->value.data(), point->value.size());
        key = from_data("EC", builder);
    } else if (point) {
        const std::string name(entry.openssl_name);
        // Keys without a curve name have a plain byte string as public key, which OpenSSL takes
        // directly, so the builder stays empty on this path.
        key = Key(
            EVP_PKEY_new_raw_public_key_ex(nullptr, name.c_str(), nullptr, point->value.data(), point->value.size()));
    }
    OSSL_PARAM_BLD_free(builder);
    return key;
}

bool signature_verifies(Algorithm algorithm, EVP_PKEY* public_key, const Bytes& input, const Bytes& signature) {
    const auto& entry = traits(algorithm);
    // EdDSA hashes the message as part of the scheme, so the input goes in whole, in one call and
    // with no digest named. The other families get an input that is already hashed and use
    // EVP_PKEY_verify below.
    if (entry.family == AlgorithmFamily::eddsa) {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        const bool good =
            EVP_DigestVerifyInit_ex(context, nullptr, nullptr, nullptr, nullptr, public_key, nullptr) == 1 &&
            EVP_DigestVerify(context, signature.data(), signature.size(), input.data(), input.size()) == 1;
        EVP_MD_CTX_free(context);
        return good;
    }
    Bytes checked = signature;
    if (entry.family == AlgorithmFamily::ecdsa) {
        // r||s to DER.
        const std::size_t half = signature.size() / 2;
        // Both halves must have the full width of the curve, leading zeros included: 32 bytes for
        // 256 bits, and (521 + 7) / 8 = 66 for 521. An odd length fails the first test, because
        // halving drops the remainder.
        if (half * 2 != signature.size() || half != (entry.key_bits + 7) / 8) return false;
        ECDSA_SIG* parsed = ECDSA_SIG_new();
        // ECDSA_SIG_set0 takes over both numbers, so freeing parsed frees them as well.
        ECDSA_SIG_set0(parsed, BN_bin2bn(signature.data(), static_cast<int>(half), nullptr),
                       BN_bin2bn(signature.data() + half, static_cast<int>(half), nullptr));
        // Starting from null makes i2d_ECDSA_SIG allocate the buffer, which is why it is released
        // with OPENSSL_free.
        unsigned char* der = nullptr;
        const int length = i2d_ECDSA_SIG(parsed, &der);
        checked.assign(der, der + length);
        OPENSSL_free(der);
        ECDSA_SIG_free(parsed);
    }
    Context context(EVP_PKEY_CTX_new_from_pkey(nullptr, public_key, nullptr));
    if (EVP_PKEY_verify_init(context.get()) != 1) return false;
    // With no digest set on the context, the input is compared as it stands with what the padding
    // encloses, so for RSA it has to be the complete DigestInfo if that is what the card signed.
    if (entry.family == AlgorithmFamily::rsa) EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING);
    return EVP_PKEY_verify(context.get(), checked.data(), checked.size(), input.data(), input.size()) == 1;
}

Bytes rsa_encrypt(EVP_PKEY* public_key, const Bytes& plain) {
    Context context(EVP_PKEY_CTX_new_from_pkey(nullptr, public_key, nullptr));
    EVP_PKEY_encrypt_init(context.get());
    EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING);
    // A cryptogram is as long as the modulus. The padding takes at least 11 bytes of that, so the
    // plaintext must be that much shorter.
    Bytes out(static_cast<std::size_t>(EVP_PKEY_get_size(public_key)));
    std::size_t length = out.size();
    EVP_PKEY_encrypt(context.get(), out.data(), &length, plain.data(), plain.size());
    out.resize(length);
    return out;
}

// Plays the sender of an encrypted message: makes a one-time key, derives the secret with the
// card's public key, and returns the point from which the card must reach the same secret. The
// card's key has to be of the same algorithm, or the two cannot be combined.
EphemeralAgreement agree_with(Algorithm algorithm, EVP_PKEY* card_public_key) {
    auto ephemeral = emulator::openpgp::PrivateKey::generate(algorithm);
    const auto& entry = traits(algorithm);
    // The test's own copy of the ephemeral key, through the state file's text.
    const std::string pem = ephemeral->to_pem();
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    Key own(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    EphemeralAgreement agreement;
    agreement.public_point = public_point(own.get(), entry.curve_name.empty());
    Context context(EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr));
    std::size_t length = 0;
    EVP_PKEY_derive_init(context.get());
    EVP_PKEY_derive_set_peer(context.get(), card_public_key);
    // The first call, with no buffer, only asks for the length; the second one writes the secret.
    EVP_PKEY_derive(context.get(), nullptr, &length);
    agreement.shared_secret.resize(length);
    EVP_PKEY_derive(context.get(), agreement.shared_secret.data(), &length);
    return agreement;
}

OutsideKey outside_key(Algorithm algorithm) {
    const auto& entry = traits(algorithm);
    Context context(EVP_PKEY_CTX_new_from_name(nullptr, std::string(entry.openssl_name).c_str(), nullptr));
    EVP_PKEY_keygen_init(context.get());
    // Key size and curve have to be set between the keygen init and the generation, which reads
    // them.
    if (entry.family == AlgorithmFamily::rsa)
        EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), static_cast<int>(entry.key_bits));
    if (!entry.curve_name.empty()) EVP_PKEY_CTX_set_group_name(context.get(), std::string(entry.curve_name).c_str());
    EVP_PKEY* generated = nullptr;
    EVP_PKEY_generate(context.get(), &generated);
    // From here on outside owns the key; generated remains only a borrowed pointer for reading the
    // parts.
    OutsideKey outside{Key(generated), {}};
    if (entry.family == AlgorithmFamily::rsa) {
        outside.parts[0x91] = bn_bytes(generated, OSSL_PKEY_PARAM_RSA_E);
        outside.parts[0x92] = bn_bytes(generated, OSSL_PKEY_PARAM_RSA_FACTOR1);
        outside.parts[0x93] = bn_bytes(generated, OSSL_PKEY_PARAM_RSA_FACTOR2);
        outside.parts[0x97] = bn_bytes(generated, OSSL_PKEY_PARAM_RSA_N);  // as import formats 01 and 03 add it
    } else if (!entry.curve_name.empty()) {
        outside.parts[0x92] = bn_bytes(generated, OSSL_PKEY_PARAM_PRIV_KEY);
        outside.parts[0x99] = public_point(generated, false);
    } else {
        Bytes secret(32);
        std::size_t length = secret.size();
        EVP_PKEY_get_raw_private_key(generated, secret.data(), &length);
        // OpenPGP keeps an X25519 secret big-endian, the native bytes reversed.
        if (algorithm == Algorithm::x25519) std::reverse(secret.begin(), secret.end());
        outside.parts[0x92] = secret;
    }
    return outside;
}

}  // namespace openpgptest
