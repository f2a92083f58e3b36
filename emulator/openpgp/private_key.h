#pragma once
// One of the card's private keys, held in OpenSSL and used only through libcrypto's EVP
// interface. Nothing here hands out the private part except to_pem(), which the card's
// state file alone uses.

#include "emulator/bytes.h"
#include "emulator/openpgp/algorithm.h"
#include "platform/result.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

typedef struct evp_pkey_st EVP_PKEY;  // NOLINT: OpenSSL's own forward name

namespace emulator::openpgp {

// The parts of a key being imported, by their tags in the card's key template: 91 public
// exponent, 92 first prime (or a curve key's private scalar), 93 second prime, 94-96 the
// CRT values, 97 modulus, 99 a curve key's public key.
using KeyParts = std::map<std::uint8_t, Bytes>;

class PrivateKey {
public:
    // A new key of the algorithm from OpenSSL's generator.
    static platform::Result<PrivateKey> generate(Algorithm algorithm);
    // A key of the algorithm from its imported parts; a failure when a part is missing or
    // the parts do not make one consistent key of that size or curve.
    static platform::Result<PrivateKey> import(Algorithm algorithm, const KeyParts& parts);
    // A key kept in the state file; a failure when the text is no key of the algorithm.
    static platform::Result<PrivateKey> from_pem(Algorithm algorithm, const std::string& pem);

    PrivateKey(PrivateKey&&) noexcept;
    PrivateKey& operator=(PrivateKey&&) noexcept;
    ~PrivateKey();

    Algorithm algorithm() const { return algorithm_; }
    // The key as PKCS #8 PEM text, made once: the card saves its state after every
    // signature, and encoding three keys each time would cost more than the signature.
    const std::string& to_pem() const { return pem_; }

    // The public key's data objects as they go inside 7F49: 81 modulus and 82 exponent for
    // RSA, 86 the public point otherwise.
    Bytes public_key_objects() const;

    // A signature over the input: PKCS #1 v1.5 padding of a DigestInfo for RSA, r||s of a
    // digest for ECDSA, an Ed25519 signature of the message; nullopt when the input does
    // not fit the key.
    std::optional<Bytes> sign(std::span<const std::uint8_t> input) const;
    // The plaintext of a PKCS #1 v1.5 RSA cryptogram; nullopt when it does not decrypt.
    std::optional<Bytes> decipher(std::span<const std::uint8_t> cryptogram) const;
    // The ECDH shared secret with the peer's public point (the x coordinate on NIST curves,
    // the X25519 result otherwise); nullopt for a point that is not on the curve.
    std::optional<Bytes> shared_secret(std::span<const std::uint8_t> peer_point) const;

    // The RSA modulus size in bytes; 0 for curve keys.
    std::size_t modulus_size() const;

private:
    PrivateKey(Algorithm algorithm, EVP_PKEY* key);

    Algorithm algorithm_;
    EVP_PKEY* key_;
    std::string pem_;
};

}  // namespace emulator::openpgp
