#pragma once
// Everything the PIV card keeps across power cycles, as the JSON text it hands to its
// storage (the "state" of cardemu's --state file): the serial number, PIN and PUK with their
// retry counters, the management key, the data objects and each slot's key pair (private
// keys as PEM). The text holds the card's secrets; the platform keeps it with mode 0600.

#include "emulator/bytes.h"
#include "emulator/piv/asymmetric_key.h"
#include "emulator/piv/management_key.h"
#include "platform/result.h"

#include <cstdint>
#include <map>
#include <string>

namespace emulator::piv {

// When a slot's private key needs the PIN: the wire values of the PIN policy tag (AA) of
// GENERATE ASYMMETRIC KEY PAIR.
enum class PinPolicy : std::uint8_t { never = 1, once = 2, always = 3 };

// The PIN or the PUK: its value without the FF padding, and its retry counter.
struct ReferenceData {
    Bytes value;
    int tries_left = 0;
    int tries_max = 0;
};

struct SlotKey {
    AsymmetricKey key;
    PinPolicy pin_policy = PinPolicy::once;
};

struct PivState {
    std::uint32_t serial = 0;
    ReferenceData pin;
    ReferenceData puk;
    ManagementKey management_key;
    std::map<std::uint32_t, Bytes> objects;  // by tag (0x5FC102, 0x7E...): the object's value
    std::map<std::uint8_t, SlotKey> keys;    // by key reference (0x9A...)
};

inline constexpr std::uint32_t kChuidTag = 0x5FC102;
inline constexpr std::uint32_t kCapabilityContainerTag = 0x5FC107;
inline constexpr std::uint32_t kDiscoveryTag = 0x7E;

// A new card: PIN 123456 and PUK 12345678 with three tries each, the default management
// key, a serial number of its own and a CHUID, CCC and discovery object with a fresh GUID
// and card identifier. Fails only when OpenSSL has no randomness.
platform::Result<PivState> new_piv_state();

// The policy a slot's key has unless its generation asked for another: the signature key
// (9C) wants the PIN before every use, card authentication (9E) never, the others once.
PinPolicy default_pin_policy(std::uint8_t slot);

std::string state_to_json(const PivState& state);
// A saved state's text; a failure names the first thing that cannot be read.
platform::Result<PivState> state_from_json(const std::string& text);

}  // namespace emulator::piv
