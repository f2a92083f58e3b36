#pragma once
// Everything the OpenPGP card keeps across power cycles, and its JSON text in the state
// file: passwords, keys, counters and data objects.

#include "emulator/bytes.h"
#include "emulator/openpgp/algorithm.h"
#include "emulator/openpgp/password.h"
#include "emulator/openpgp/private_key.h"
#include "platform/result.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace emulator::openpgp {

inline constexpr std::size_t kSerialSize = 4;
inline constexpr std::size_t kFingerprintSize = 20;
inline constexpr std::size_t kTimestampSize = 4;

// How a key came onto the card, as data object DE tells it.
enum class KeyOrigin : std::uint8_t { none = 0, generated = 1, imported = 2 };

struct KeyRecord {
    Algorithm algorithm = kDefaultAlgorithm;
    Bytes attributes = encode_attributes(kDefaultAlgorithm);  // as last written, canonical or not
    std::shared_ptr<const PrivateKey> key;                    // none until generated or imported
    KeyOrigin origin = KeyOrigin::none;
    Bytes fingerprint = Bytes(kFingerprintSize, 0);
    Bytes ca_fingerprint = Bytes(kFingerprintSize, 0);
    Bytes generation_time = Bytes(kTimestampSize, 0);
    Bytes certificate;  // 7F21 of this key
};

struct CardState {
    std::array<std::uint8_t, kSerialSize> serial{};
    Password user_pin = Password::with_value(kDefaultUserPin);
    Password admin_pin = Password::with_value(kDefaultAdminPin);
    Password resetting_code;
    bool user_pin_valid_for_several_signatures = false;
    std::array<KeyRecord, 3> keys;
    std::uint32_t signature_counter = 0;
    bool terminated = false;
    // The simple data objects PUT DATA writes (name, language, sex, URL, login data, the
    // private-use objects), by tag; an absent tag reads as empty.
    std::map<std::uint16_t, Bytes> data_objects;

    KeyRecord& key(KeySlot slot) { return keys[slot_index(slot)]; }
    const KeyRecord& key(KeySlot slot) const { return keys[slot_index(slot)]; }

    // A factory-fresh card with this serial number.
    static CardState factory_defaults(std::array<std::uint8_t, kSerialSize> serial);
    // A factory-fresh card with a random serial number.
    static CardState fresh();
};

std::string to_json(const CardState& state);
// The state a to_json text holds; a failure naming the first thing that is wrong.
platform::Result<CardState> from_json(const std::string& text);

}  // namespace emulator::openpgp
