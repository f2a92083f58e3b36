#pragma once
// The card management key (key reference 9B): the symmetric key whose holder may write data
// objects and generate key pairs, proven by challenge and response with one block of its
// cipher.

#include "emulator/bytes.h"
#include "emulator/piv/algorithms.h"

#include <optional>
#include <span>

namespace emulator::piv {

struct ManagementKey {
    CipherAlgorithm algorithm = CipherAlgorithm::tdes;
    Bytes key;
};

// The well-known 3DES key new tokens are shipped with (01 02 ... 08, three times), which
// clients try when told nothing else.
ManagementKey default_management_key();

// One block enciphered or deciphered (ECB, no padding); nullopt when the block or the key
// has the wrong length for the cipher.
std::optional<Bytes> encrypt_block(const ManagementKey& key, std::span<const std::uint8_t> block);
std::optional<Bytes> decrypt_block(const ManagementKey& key, std::span<const std::uint8_t> block);

// Bytes from OpenSSL's random generator; nullopt when it has no entropy to give.
std::optional<Bytes> random_bytes(std::size_t count);

// Equal contents, compared in time that does not depend on where they differ.
bool same_secret(std::span<const std::uint8_t> left, std::span<const std::uint8_t> right);

}  // namespace emulator::piv
