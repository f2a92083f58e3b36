#pragma once
// The other side of the card's cryptography, done by the test with OpenSSL: public keys
// from the card's 7F49 replies, signature checks, encryption to the card's keys, and keys
// made outside the card for import.

#include "emulator/bytes.h"
#include "emulator/openpgp/algorithm.h"
#include "emulator/openpgp/private_key.h"

#include <memory>
#include <openssl/evp.h>

namespace openpgptest {

using emulator::Bytes;
using emulator::openpgp::Algorithm;

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// The public key a GENERATE reply (7F49 ...) holds; null when it holds none of the algorithm.
Key public_key_from_card(Algorithm algorithm, const Bytes& public_key_template);

// Whether the signature the card gave over the input (a DigestInfo, a digest or a message,
// as the card signs them) verifies with the public key.
bool signature_verifies(Algorithm algorithm, EVP_PKEY* public_key, const Bytes& input, const Bytes& signature);

// A PKCS #1 v1.5 RSA cryptogram of the plaintext.
Bytes rsa_encrypt(EVP_PKEY* public_key, const Bytes& plain);

struct EphemeralAgreement {
    Bytes public_point;   // what the sender puts in the PSO:DECIPHER data
    Bytes shared_secret;  // what the card must answer
};
EphemeralAgreement agree_with(Algorithm algorithm, EVP_PKEY* card_public_key);

// A key of the algorithm made by OpenSSL, and its parts as the card's import template tags them
// (an X25519 secret in OpenPGP's big-endian order).
struct OutsideKey {
    Key key;
    emulator::openpgp::KeyParts parts;
};
OutsideKey outside_key(Algorithm algorithm);

// The DigestInfo of SHA-256 over the text, as an OpenPGP client sends it for RSA.
Bytes sha256_digest_info(std::string_view text);
Bytes sha256(std::string_view text);

}  // namespace openpgptest
