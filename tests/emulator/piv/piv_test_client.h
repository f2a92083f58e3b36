#pragma once
// What the PIV card's tests do as a client would: send hex commands, follow 61 XX with GET
// RESPONSE, prove the management key with OpenSSL, and check signatures with the public
// key the card returned.

#include "emulator/piv/piv_card.h"
#include "hex/dump.h"
#include "hex/pairs.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>

namespace pivtest {

using emulator::Bytes;

inline Bytes bytes_of(std::string_view text) {
    auto bytes = hex::parse_separated_pairs(text);
    EXPECT_TRUE(bytes.has_value()) << "bad hex in the test: " << text;
    return bytes.value_or(Bytes{});
}

inline std::string text_of(const Bytes& bytes) { return hex::joined(bytes); }

inline std::uint16_t status_of(const Bytes& reply) {
    if (reply.size() < 2) return 0;
    return static_cast<std::uint16_t>(reply[reply.size() - 2] << 8 | reply.back());
}

inline Bytes data_of(const Bytes& reply) { return Bytes(reply.begin(), reply.end() - 2); }

// A command of header and data with a short Le of 00, as yubico-piv-tool sends them, or
// chained in pieces of 255 bytes when the data is longer.
struct Exchange {
    Bytes data;
    std::uint16_t status = 0;
};

inline Exchange send(emulator::SmartCard& card, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, const Bytes& data) {
    constexpr std::size_t kPiece = 255;
    std::size_t at = 0;
    Bytes reply;
    do {
        const std::size_t count = std::min(kPiece, data.size() - at);
        const bool last = at + count == data.size();
        Bytes command{static_cast<std::uint8_t>(last ? 0x00 : 0x10), ins, p1, p2};
        if (count > 0) {
            command.push_back(static_cast<std::uint8_t>(count));
            command.insert(command.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                           data.begin() + static_cast<std::ptrdiff_t>(at + count));
        }
        command.push_back(0x00);
        reply = card.transmit(command);
        at += count;
        if (!last && status_of(reply) != 0x9000) return {{}, status_of(reply)};
    } while (at < data.size());
    Exchange result{data_of(reply), status_of(reply)};
    while ((result.status >> 8) == 0x61) {
        Bytes more = card.transmit(bytes_of("00 C0 00 00 00"));
        Bytes part = data_of(more);
        result.data.insert(result.data.end(), part.begin(), part.end());
        result.status = status_of(more);
    }
    return result;
}

inline Bytes pin_field(std::string_view pin) {
    Bytes field(pin.begin(), pin.end());
    field.resize(8, 0xFF);
    return field;
}

inline Bytes joined_bytes(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

inline Bytes cipher_block(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& block, bool encipher) {
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context(EVP_CIPHER_CTX_new());
    EXPECT_EQ(EVP_CipherInit_ex(context.get(), cipher, nullptr, key.data(), nullptr, encipher ? 1 : 0), 1);
    EVP_CIPHER_CTX_set_padding(context.get(), 0);
    Bytes out(block.size() + 32);
    int length = 0;
    EXPECT_EQ(EVP_CipherUpdate(context.get(), out.data(), &length, block.data(), static_cast<int>(block.size())), 1);
    out.resize(static_cast<std::size_t>(length));
    return out;
}

inline const EVP_CIPHER* cipher_for(std::uint8_t algorithm) {
    switch (algorithm) {
    case 0x08: return EVP_aes_128_ecb();
    case 0x0A: return EVP_aes_192_ecb();
    case 0x0C: return EVP_aes_256_ecb();
    default: return EVP_des_ede3_ecb();
    }
}

// Mutual authentication with the management key: witness, then challenge. Returns the
// final status word (and checks the card's answer to our challenge).
inline std::uint16_t authenticate(emulator::SmartCard& card, const Bytes& key, std::uint8_t algorithm = 0x03) {
    const EVP_CIPHER* cipher = cipher_for(algorithm);
    const std::size_t block = algorithm == 0x03 ? 8 : 16;
    Exchange witness = send(card, 0x87, algorithm, 0x9B, bytes_of("7C 02 80 00"));
    if (witness.status != 0x9000) return witness.status;
    EXPECT_EQ(witness.data.size(), 4 + block);
    Bytes enciphered(witness.data.begin() + 4, witness.data.end());
    Bytes plain = cipher_block(cipher, key, enciphered, false);
    Bytes challenge(block, 0x5A);
    Bytes request{0x7C, static_cast<std::uint8_t>(4 + 2 * block), 0x80, static_cast<std::uint8_t>(block)};
    request.insert(request.end(), plain.begin(), plain.end());
    request.push_back(0x81);
    request.push_back(static_cast<std::uint8_t>(block));
    request.insert(request.end(), challenge.begin(), challenge.end());
    Exchange answer = send(card, 0x87, algorithm, 0x9B, request);
    if (answer.status != 0x9000) return answer.status;
    Bytes expected{0x7C, static_cast<std::uint8_t>(2 + block), 0x82, static_cast<std::uint8_t>(block)};
    Bytes response = cipher_block(cipher, key, challenge, true);
    expected.insert(expected.end(), response.begin(), response.end());
    EXPECT_EQ(text_of(answer.data), text_of(expected));
    return answer.status;
}

inline Bytes default_management_key() { return bytes_of("010203040506070801020304050607080102030405060708"); }

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// The public key from a 7F49 template, built with OpenSSL.
inline Pkey public_key(const Bytes& reply, std::uint8_t algorithm) {
    auto outer = iso7816::read_single_tlv(reply);
    EXPECT_TRUE(outer && outer->tag == 0x7F49);
    if (!outer) return nullptr;
    auto items = iso7816::read_tlv_level(outer->value);
    if (!items) return nullptr;
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> builder(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    const char* type = "EC";
    if (algorithm == 0x07) {
        type = "RSA";
        const auto* modulus = iso7816::find_tlv(items.value(), 0x81);
        const auto* exponent = iso7816::find_tlv(items.value(), 0x82);
        if (!modulus || !exponent) return nullptr;
        n = BN_bin2bn(modulus->value.data(), static_cast<int>(modulus->value.size()), nullptr);
        e = BN_bin2bn(exponent->value.data(), static_cast<int>(exponent->value.size()), nullptr);
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n);
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e);
    } else {
        const auto* point = iso7816::find_tlv(items.value(), 0x86);
        if (!point) return nullptr;
        OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME,
                                        algorithm == 0x11 ? "P-256" : "P-384", 0);
        OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point->value.data(),
                                         point->value.size());
    }
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder.get());
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(context);
    EVP_PKEY_fromdata(context, &key, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(context);
    OSSL_PARAM_free(params);
    BN_free(n);
    BN_free(e);
    return Pkey(key);
}

}  // namespace pivtest
