#pragma once
// A slot's key pair, held through OpenSSL's EVP interface. The private half leaves this
// object only as the PEM text the state file keeps; the card hands out the public half and
// the results of private-key operations.

#include "emulator/bytes.h"
#include "emulator/piv/algorithms.h"
#include "platform/result.h"

#include <memory>
#include <optional>
#include <span>
#include <string>

#include <openssl/types.h>

namespace emulator::piv {

class AsymmetricKey {
public:
    // A fresh key pair from the system's random source.
    static platform::Result<AsymmetricKey> generate(KeyAlgorithm algorithm);
    // An unencrypted PKCS#8 PEM private key, which must be of the given algorithm.
    static platform::Result<AsymmetricKey> from_pem(const std::string& pem, KeyAlgorithm algorithm);

    KeyAlgorithm algorithm() const { return algorithm_; }
    // The private key as unencrypted PKCS#8 PEM, for the card's state file only.
    const std::string& pem() const { return pem_; }

    // The public key as GENERATE ASYMMETRIC KEY PAIR returns it: 7F49 with the modulus (81)
    // and public exponent (82), or with the uncompressed point (86).
    Bytes public_key_template() const;

    // RSA: the raw private-key operation on a block of exactly the modulus' length (the
    // client pads). EC: an ECDSA signature (DER) over the given digest. nullopt when the
    // input does not fit the key.
    std::optional<Bytes> private_operation(std::span<const std::uint8_t> input) const;

    // EC only: the x coordinate of the shared point with the peer's uncompressed point;
    // nullopt for an RSA key or a point that is not on the curve.
    std::optional<Bytes> agree(std::span<const std::uint8_t> peer_point) const;

    // The bytes of the modulus (RSA) or of a field element (EC).
    std::size_t size_in_bytes() const;

private:
    AsymmetricKey(std::shared_ptr<EVP_PKEY> key, KeyAlgorithm algorithm, std::string pem);

    std::shared_ptr<EVP_PKEY> key_;
    KeyAlgorithm algorithm_;
    std::string pem_;
};

}  // namespace emulator::piv
