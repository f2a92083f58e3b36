/*
 * Turns a card's whole state into JSON text and back, and makes the state of a new card. Writing
 * goes through small helpers for a password and a key, with byte strings as hex; reading mirrors
 * them and checks each value's type and size before it enters the state. A reading helper throws
 * at the first bad value, so from_json hands back either a complete CardState or a Failure with
 * the reason, not a half-filled state. A member added on the writing side needs its counterpart in
 * reading, and states saved without it are then refused unless it is read as optional.
 */
#include "emulator/openpgp/card_state.h"

#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include <stdexcept>

namespace emulator::openpgp {
namespace {

using nlohmann::json;

constexpr int kStateFormat = 1;
// The largest value three bytes hold, 16,777,215.
constexpr std::uint32_t kSignatureCounterLimit = 0xFFFFFF;
// Indexed by slot_index, so the order is that of KeySlot. The names are also the members under
// "keys" in saved states, so renaming one makes older states unreadable.
constexpr std::array<const char*, 3> kSlotNames{"signature", "decryption", "authentication"};

std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (auto byte : bytes) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0xF]);
    }
    return text;
}

int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// State-file reading fails by exception inside this file only; from_json turns it into a Failure.
struct BadState : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Takes upper and lower case digits, though hex() writes lower case only. "1f" becomes 1 << 4 | 15
// = 31, and a text of no digits gives no bytes, so callers that need a certain length go through
// sized() or check it themselves.
Bytes unhex(const json& value, const std::string& what) {
    if (!value.is_string()) throw BadState(what + " is not a hex string");
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() % 2 != 0) throw BadState(what + " has an odd number of hex digits");
    Bytes bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]), low = digit(text[i + 1]);
        if (high < 0 || low < 0) throw BadState(what + " holds a character that is no hex digit");
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

Bytes sized(const json& value, const std::string& what, std::size_t size) {
    Bytes bytes = unhex(value, what);
    if (bytes.size() != size) throw BadState(what + " must be " + std::to_string(size) + " bytes");
    return bytes;
}

// The reference points into the parsed tree, so it is good only while the root lives; from_json
// keeps the root until read_state is done.
const json& member(const json& object, const char* name, const std::string& where) {
    if (!object.is_object() || !object.contains(name)) throw BadState(where + " has no \"" + name + "\"");
    return object.at(name);
}

template <typename T>
T number(const json& value, const std::string& what, T limit) {
    // Negative numbers and fractions, even 2.0, are not stored as unsigned and are refused. The
    // comparison is made in 64 bits before the cast, or 258 would narrow to 2 in a one-byte type
    // and pass.
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > static_cast<std::uint64_t>(limit)) {
        throw BadState(what + " must be a whole number up to " + std::to_string(limit));
    }
    return static_cast<T>(value.get<std::uint64_t>());
}

json password_json(const Password& password) {
    // The length is kept on its own because it cannot be told from the digest, and tries_left so
    // that used-up tries outlast a reload.
    return {{"salt", hex(password.salt)},
            {"sha256", hex(password.digest)},
            {"length", password.length},
            {"tries_left", password.tries_left}};
}

Password read_password(const json& value, const std::string& what) {
    Password password;
    password.salt = unhex(member(value, "salt", what), what + " salt");
    password.digest = unhex(member(value, "sha256", what), what + " sha256");
    password.length = number<std::size_t>(member(value, "length", what), what + " length", kMaximumPasswordLength);
    password.tries_left = number<std::uint8_t>(member(value, "tries_left", what), what + " tries_left", kDefaultTries);
    // An empty digest passes here; read_state decides which passwords must be set.
    if (!password.digest.empty() && password.digest.size() != 32) throw BadState(what + " sha256 must be 32 bytes");
    return password;
}

json key_json(const KeyRecord& record) {
    json value{{"attributes", hex(record.attributes)},           {"origin", static_cast<int>(record.origin)},
               {"fingerprint", hex(record.fingerprint)},         {"ca_fingerprint", hex(record.ca_fingerprint)},
               {"generation_time", hex(record.generation_time)}, {"certificate", hex(record.certificate)}};
    // Without a key the member is left out altogether, and read_key takes its absence as no key.
    if (record.key) value["private_key"] = record.key->to_pem();
    return value;
}

KeyRecord read_key(const json& value, const std::string& what) {
    KeyRecord record;
    record.attributes = unhex(member(value, "attributes", what), what + " attributes");
    // The algorithm itself is not saved but derived from the attributes. It has to be known before
    // the private key is read, since from_pem is told which algorithm to expect.
    auto algorithm = parse_attributes(record.attributes);
    if (!algorithm) throw BadState(what + " attributes name no algorithm this card offers");
    record.algorithm = *algorithm;
    const auto origin = number<std::uint8_t>(member(value, "origin", what), what + " origin", 2);
    record.origin = static_cast<KeyOrigin>(origin);
    record.fingerprint = sized(member(value, "fingerprint", what), what + " fingerprint", kFingerprintSize);
    record.ca_fingerprint = sized(member(value, "ca_fingerprint", what), what + " ca_fingerprint", kFingerprintSize);
    record.generation_time = sized(member(value, "generation_time", what), what + " generation_time", kTimestampSize);
    record.certificate = unhex(member(value, "certificate", what), what + " certificate");
    if (value.contains("private_key")) {
        const auto& pem = value.at("private_key");
        if (!pem.is_string()) throw BadState(what + " private_key is not a text");
        auto key = PrivateKey::from_pem(record.algorithm, pem.get<std::string>());
        if (!key) throw BadState(what + " private_key: " + key.failure().message());
        record.key = std::make_shared<const PrivateKey>(std::move(key).value());
    }
    // The two must agree both ways: an origin of none with a private key is refused, and so is any
    // other origin without one.
    if ((record.origin == KeyOrigin::none) != (record.key == nullptr)) {
        throw BadState(what + " origin does not say whether it holds a key");
    }
    return record;
}

// Four digits, high byte first: 0x5F50 becomes "5f50". Leading zeros stay, as 0x005E becomes
// "005e", because read_state takes only tags of exactly two bytes.
std::string tag_name(std::uint16_t tag) {
    const std::array<std::uint8_t, 2> bytes{static_cast<std::uint8_t>(tag >> 8), static_cast<std::uint8_t>(tag)};
    return hex(bytes);
}

CardState read_state(const json& root) {
    if (!root.is_object()) throw BadState("the state is not a JSON object");
    // A format above 1 already fails the limit inside number(); the comparison is there for 0.
    if (number<int>(member(root, "format", "the state"), "format", kStateFormat) != kStateFormat) {
        throw BadState("the state's format is not 1");
    }
    CardState state;
    // The exact size matters to the copy below, which fills a fixed array without a check of its
    // own.
    const Bytes serial = sized(member(root, "serial", "the state"), "serial", kSerialSize);
    std::copy(serial.begin(), serial.end(), state.serial.begin());
    const auto& passwords = member(root, "passwords", "the state");
    state.user_pin = read_password(member(passwords, "user", "passwords"), "the user PIN");
    state.admin_pin = read_password(member(passwords, "admin", "passwords"), "the admin PIN");
    state.resetting_code = read_password(member(passwords, "resetting_code", "passwords"), "the resetting code");
    // Only the resetting code may be unset.
    if (!state.user_pin.is_set() || !state.admin_pin.is_set()) throw BadState("the PINs must be set");
    const auto& several = member(root, "user_pin_valid_for_several_signatures", "the state");
    if (!several.is_boolean()) throw BadState("user_pin_valid_for_several_signatures is not true or false");
    state.user_pin_valid_for_several_signatures = several.get<bool>();
    const auto& keys = member(root, "keys", "the state");
    for (auto slot : kKeySlots) {
        const char* name = kSlotNames[slot_index(slot)];
        state.key(slot) = read_key(member(keys, name, "keys"), std::string("the ") + name + " key");
        // read_key accepts any algorithm the card offers, so the match with the slot is checked
        // here: an X25519 key, for one, is refused as the signature key.
        if (!slot_accepts(slot, state.key(slot).algorithm)) {
            throw BadState(std::string("the ") + name + " key's algorithm does not suit it");
        }
    }
    state.signature_counter = number<std::uint32_t>(member(root, "signature_counter", "the state"), "signature_counter",
                                                    kSignatureCounterLimit);
    const auto& terminated = member(root, "terminated", "the state");
    if (!terminated.is_boolean()) throw BadState("terminated is not true or false");
    state.terminated = terminated.get<bool>();
    const auto& objects = member(root, "data_objects", "the state");
    if (!objects.is_object()) throw BadState("data_objects is not an object");
    for (const auto& [name, value] : objects.items()) {
        const Bytes tag = unhex(json(name), "a data object's tag");
        if (tag.size() != 2) throw BadState("data object tag " + name + " is not two bytes");
        // "5f50" gives 0x5F << 8 | 0x50 = 0x5F50. Names that differ only in case, such as "5F50"
        // and "5f50", mean the same tag, and the one read later replaces the other.
        state.data_objects[static_cast<std::uint16_t>(tag[0] << 8 | tag[1])] = unhex(value, "data object " + name);
    }
    return state;
}

}  // namespace

CardState CardState::factory_defaults(std::array<std::uint8_t, kSerialSize> serial) {
    // Everything but the serial keeps the initial values that CardState gives its members.
    CardState state;
    state.serial = serial;
    return state;
}

CardState CardState::fresh() {
    std::array<std::uint8_t, kSerialSize> serial{};
    // RAND_bytes returns 1 on success. On any other result the card gets a fixed serial, so making
    // a card does not fail for want of random bytes.
    if (RAND_bytes(serial.data(), static_cast<int>(serial.size())) != 1) serial = {0, 0, 0, 1};
    return factory_defaults(serial);
}

std::string to_json(const CardState& state) {
    json keys = json::object();
    for (auto slot : kKeySlots) keys[kSlotNames[slot_index(slot)]] = key_json(state.key(slot));
    // Made an object explicitly: a default json value is null, and a card without data objects
    // would then be saved as null, which read_state refuses.
    json objects = json::object();
    for (const auto& [tag, value] : state.data_objects) objects[tag_name(tag)] = hex(value);
    const json root{
        {"format", kStateFormat},
        {"serial", hex(state.serial)},
        {"passwords",
         {{"user", password_json(state.user_pin)},
          {"admin", password_json(state.admin_pin)},
          {"resetting_code", password_json(state.resetting_code)}}},
        {"user_pin_valid_for_several_signatures", state.user_pin_valid_for_several_signatures},
        {"keys", keys},
        {"signature_counter", state.signature_counter},
        {"terminated", state.terminated},
        {"data_objects", objects},
    };
    // Compact: the state file lays the text out itself.
    return root.dump();
}

platform::Result<CardState> from_json(const std::string& text) {
    // With exceptions turned off, a syntax error comes back as a discarded value, which is tested
    // before anything is read from it.
    const json root = json::parse(text, nullptr, false);
    if (root.is_discarded()) return platform::Failure{"the OpenPGP card's state is not JSON", ""};
    // BadState carries the checks' own messages; json::exception covers what the library throws on
    // access. Other exceptions, such as running out of memory, pass through to the caller.
    try {
        return read_state(root);
    } catch (const BadState& error) {
        return platform::Failure{std::string("the OpenPGP card's state: ") + error.what(), ""};
    } catch (const json::exception& error) {
        return platform::Failure{std::string("the OpenPGP card's state: ") + error.what(), ""};
    }
}

}  // namespace emulator::openpgp
