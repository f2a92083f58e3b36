/*
 * Creates the state of a new PIV card and converts a card's state to JSON text and back.
 * new_piv_state fills in random identifiers, default PIN, PUK and management key, and the data
 * objects built by chuid, capability_container and discovery_object. state_to_json writes all of
 * it, and state_from_json reads it through one helper per section. Reading is strict: the first
 * value that does not fit ends it with a failure naming the field, so no half-read state is
 * returned. The names and hex forms written must stay readable by the matching helpers.
 */
#include "emulator/piv/piv_state.h"

#include "emulator/piv/piv_identifiers.h"
#include "iso7816/ber_tlv_writer.h"

#include <nlohmann/json.hpp>

#include <array>
#include <bit>
#include <charconv>
#include <string_view>

namespace emulator::piv {
namespace {

using nlohmann::json;

constexpr int kDefaultTries = 3;
constexpr int kMostTries = 15;  // a retry counter's reply (63 CX) has four bits for it
constexpr std::size_t kGuidLength = 16;
constexpr std::size_t kCardIdentifierRandomPart = 14;
constexpr int kStateFormat = 1;

// FASC-N characters are five bits: four bits of BCD, least significant first, and odd parity.
constexpr std::uint8_t kFascnStart = 0x1A;
// Stands between fields; unlike the digits, these marks are already complete five-bit characters
// with their parity.
constexpr std::uint8_t kFascnField = 0x16;
constexpr std::uint8_t kFascnEnd = 0x1F;

// Bit 0 of the digit lands in 0x10 and bit 3 in 0x02, which leaves 0x01 for the parity. '9' is
// 1001: it reverses to 10010, has two ones, and so gets the parity bit, giving 10011 (0x13). '1'
// has one 1 already and stays 10000 (0x10). The caller must pass '0' to '9'.
std::uint8_t fascn_digit(char digit) {
    const auto value = static_cast<std::uint8_t>(digit - '0');
    std::uint8_t reversed = 0;
    for (int bit = 0; bit < 4; ++bit) {
        if (value & (1u << bit)) reversed = static_cast<std::uint8_t>(reversed | (0x10u >> bit));
    }
    const int ones = std::popcount(value);
    return static_cast<std::uint8_t>(reversed | (ones % 2 == 0 ? 1 : 0));
}

// The FASC-N of a card from an issuer outside the federal agencies (agency code 9999):
// agency, system and credential numbers, series, issue, person identifier, organisational
// category and identifier, association category, then the longitudinal parity character.
Bytes fascn() {
    std::vector<std::uint8_t> characters{kFascnStart};
    auto digits = [&](std::string_view text) {
        for (char digit : text) characters.push_back(fascn_digit(digit));
    };
    digits("9999");
    characters.push_back(kFascnField);
    digits("9999");
    characters.push_back(kFascnField);
    digits("999999");
    characters.push_back(kFascnField);
    digits("0");
    characters.push_back(kFascnField);
    digits("1");
    characters.push_back(kFascnField);
    digits("0000000000");
    digits("3");
    digits("0000");
    digits("1");
    characters.push_back(kFascnEnd);
    // The XOR covers the start and end characters too, so this has to come after kFascnEnd is
    // added.
    std::uint8_t parity = 0;
    for (std::uint8_t character : characters) parity ^= character;
    // The parity character's own parity bit is odd parity over its four data bits.
    parity = static_cast<std::uint8_t>(parity & 0x1E);
    // With the digits above, the XOR is 0x0B; the mask leaves 0x0A with two ones, so the low bit
    // is set and the character is 0x0B again.
    parity = static_cast<std::uint8_t>(parity | (std::popcount(parity) % 2 == 0 ? 1 : 0));
    characters.push_back(parity);

    // Rounded up to whole bytes. Here 40 characters of 5 bits make 200 bits, exactly 25 bytes.
    Bytes packed((characters.size() * 5 + 7) / 8);
    std::size_t bit = 0;
    for (std::uint8_t character : characters) {
        // bit counts on across characters, so they are packed without gaps, highest bit first. The
        // first characters 11010 10011 10011 begin the result with D4.
        for (int position = 4; position >= 0; --position, ++bit) {
            if (character & (1u << position))
                packed[bit / 8] = static_cast<std::uint8_t>(packed[bit / 8] | (0x80u >> (bit % 8)));
        }
    }
    return packed;
}

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The GUID is the only part that differs from card to card; everything else is fixed.
Bytes chuid(std::span<const std::uint8_t> guid) {
    Bytes value;
    iso7816::append_tlv(value, 0x30, fascn());
    iso7816::append_tlv(value, 0x34, guid);
    iso7816::append_tlv(value, 0x35, text_bytes("20991231"));
    iso7816::append_tlv(value, 0x3E, {});
    iso7816::append_tlv(value, 0xFE, {});
    return value;
}

Bytes capability_container(std::span<const std::uint8_t> random_part) {
    // Card identifier: the GSC-IS registered application provider, a manufacturer byte of 00
    // (none registered), card type 02 (a card whose applications are written in Java) and
    // the random rest.
    Bytes identifier{0xA0, 0x00, 0x00, 0x01, 0x16, 0x00, 0x02};
    // The 7 fixed bytes and the 14 random ones from new_piv_state make an identifier of 21 bytes.
    identifier.insert(identifier.end(), random_part.begin(), random_part.end());
    const std::array<std::uint8_t, 1> container_version{0x21};
    const std::array<std::uint8_t, 1> grammar_version{0x21};
    const std::array<std::uint8_t, 1> pkcs15{0x00};
    const std::array<std::uint8_t, 1> data_model{0x10};
    Bytes value;
    iso7816::append_tlv(value, 0xF0, identifier);
    iso7816::append_tlv(value, 0xF1, container_version);
    iso7816::append_tlv(value, 0xF2, grammar_version);
    iso7816::append_tlv(value, 0xF3, {});
    iso7816::append_tlv(value, 0xF4, pkcs15);
    iso7816::append_tlv(value, 0xF5, data_model);
    // These tags are written with length zero, so they are present in the container but carry
    // nothing.
    for (std::uint32_t tag : {0xF6u, 0xF7u, 0xFAu, 0xFBu, 0xFCu, 0xFDu, 0xFEu}) iso7816::append_tlv(value, tag, {});
    return value;
}

// The value leaves out the object's own tag, which is the key it is stored under in
// PivState::objects.
Bytes discovery_object() {
    const std::array<std::uint8_t, 2> pin_usage_policy{0x40, 0x00};  // the PIV PIN alone, no global PIN
    Bytes value;
    iso7816::append_tlv(value, 0x4F, kPivAid);
    iso7816::append_tlv(value, 0x5F2F, pin_usage_policy);
    return value;
}

// Two lowercase digits per byte, high half first: 0x9B becomes "9b". Leading zeros are kept, so
// from_hex gets the same bytes back.
std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0F]);
    }
    return text;
}

std::optional<Bytes> from_hex(std::string_view text) {
    // An odd digit count cannot be whole bytes. Empty text is accepted and gives no bytes.
    if (text.size() % 2 != 0) return std::nullopt;
    Bytes bytes(text.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char* first = text.data() + 2 * i;
        auto [end, error] = std::from_chars(first, first + 2, bytes[i], 16);
        // from_chars stops quietly at the first character that is no hex digit, so "1g" would read
        // as 1; the test on end catches that. Upper and lower case are both accepted.
        if (error != std::errc{} || end != first + 2) return std::nullopt;
    }
    return bytes;
}

// The range is ASCII from space to tilde. It also keeps bytes that are not valid UTF-8 out of JSON
// strings, on which nlohmann's dump would throw. An empty value counts as printable.
bool printable(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t byte : bytes) {
        if (byte < 0x20 || byte > 0x7E) return false;
    }
    return true;
}

// Printable PINs are kept as text, so that a person can read and set them in the file;
// any other bytes as hex.
json reference_json(const ReferenceData& data) {
    json object{{"tries_left", data.tries_left}, {"tries_max", data.tries_max}};
    if (printable(data.value)) {
        object["value"] = std::string(data.value.begin(), data.value.end());
    } else {
        object["value_hex"] = hex(data.value);
    }
    return object;
}

std::string_view policy_name(PinPolicy policy) {
    switch (policy) {
    case PinPolicy::never: return "never";
    case PinPolicy::once: return "once";
    case PinPolicy::always: return "always";
    }
    return "once";
}

// Searches by way of policy_name, so each spelling exists once and what is written can be read
// back.
std::optional<PinPolicy> policy_named(std::string_view name) {
    for (PinPolicy policy : {PinPolicy::never, PinPolicy::once, PinPolicy::always}) {
        if (policy_name(policy) == name) return policy;
    }
    return std::nullopt;
}

platform::Failure bad(const std::string& what) { return platform::Failure{"PIV state: " + what, {}}; }

std::optional<std::uint32_t> number_from_hex(std::string_view text, std::size_t most_digits) {
    // The digit limit makes the callers' casts fit: 2 digits stay within a byte and 6 within 24
    // bits.
    if (text.empty() || text.size() > most_digits) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // The whole text must have been used, so "9x" is refused and not taken as 9.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

platform::Result<ReferenceData> reference_from_json(const json& object, const std::string& name, std::size_t shortest) {
    if (!object.is_object()) return bad(name + " is not an object");
    ReferenceData data;
    // Presence is tested before each access, because operator[] on a const json object must not be
    // given a missing key. When both forms are there, the text in value wins.
    if (object.contains("value") && object["value"].is_string()) {
        data.value = text_bytes(object["value"].get<std::string>());
    } else if (object.contains("value_hex") && object["value_hex"].is_string()) {
        auto bytes = from_hex(object["value_hex"].get<std::string>());
        if (!bytes) return bad(name + ".value_hex is not hex");
        data.value = std::move(*bytes);
    } else {
        return bad(name + " has no value");
    }
    // Counted in bytes, as the value has to fit the eight-byte field a client sends.
    if (data.value.size() < shortest || data.value.size() > kReferenceDataLength) {
        return bad(name + " must have " + std::to_string(shortest) + " to 8 characters");
    }
    for (std::uint8_t byte : data.value) {
        // unpadded strips or refuses FF in what the client sends, so a stored value containing it
        // could never be matched.
        if (byte == kPinPadding) return bad(name + " holds the padding byte FF");
    }
    if (!object.contains("tries_left") || !object["tries_left"].is_number_integer() || !object.contains("tries_max") ||
        !object["tries_max"].is_number_integer()) {
        return bad(name + " needs whole numbers tries_left and tries_max");
    }
    data.tries_left = object["tries_left"].get<int>();
    data.tries_max = object["tries_max"].get<int>();
    // tries_left may be 0, which loads a blocked PIN or PUK. tries_max must be at least 1, or a
    // reset counter would still be blocked.
    if (data.tries_max < 1 || data.tries_max > kMostTries || data.tries_left < 0 || data.tries_left > data.tries_max) {
        return bad(name + " tries must be 0 <= tries_left <= tries_max, 1 <= tries_max <= 15");
    }
    return data;
}

platform::Status read_keys(const json& keys, PivState& state) {
    if (!keys.is_object()) return bad("keys is not an object");
    for (const auto& [name, entry] : keys.items()) {
        auto slot = number_from_hex(name, 2);
        // Two digits at most, so the cast to a byte loses nothing. The name must also be a slot
        // that holds key pairs: "9b", the management key's reference, is refused here.
        if (!slot || !is_asymmetric_slot(static_cast<std::uint8_t>(*slot))) return bad("no key slot " + name);
        if (!entry.is_object() || !entry.contains("algorithm") || !entry["algorithm"].is_string() ||
            !entry.contains("private_key") || !entry["private_key"].is_string()) {
            return bad("key " + name + " needs algorithm and private_key");
        }
        auto algorithm = key_algorithm_named(entry["algorithm"].get<std::string>());
        if (!algorithm) return bad("key " + name + " has an unknown algorithm");
        auto key = AsymmetricKey::from_pem(entry["private_key"].get<std::string>(), *algorithm);
        if (!key) return bad("key " + name + ": " + key.failure().message());
        // An entry without pin_policy gets its slot's default.
        PinPolicy policy = default_pin_policy(static_cast<std::uint8_t>(*slot));
        if (entry.contains("pin_policy")) {
            auto named =
                entry["pin_policy"].is_string() ? policy_named(entry["pin_policy"].get<std::string>()) : std::nullopt;
            // A policy that is present but unknown is an error and does not fall back to the
            // default, so a typing mistake cannot quietly change when the PIN is needed.
            if (!named) return bad("key " + name + " has an unknown pin_policy");
            policy = *named;
        }
        // "9A" and "9a" are different JSON names for one slot; when both are present, the one read
        // later replaces the other.
        state.keys.insert_or_assign(static_cast<std::uint8_t>(*slot), SlotKey{std::move(key).value(), policy});
    }
    return platform::success();
}

platform::Status read_objects(const json& objects, PivState& state) {
    if (!objects.is_object()) return bad("objects is not an object");
    for (const auto& [name, value] : objects.items()) {
        auto tag = number_from_hex(name, 6);
        // Names outside the permitted tags are refused and not skipped, so that nothing in the
        // file is dropped silently at the next save.
        if (!tag || !is_data_object_tag(*tag)) return bad("no data object " + name);
        auto bytes = value.is_string() ? from_hex(value.get<std::string>()) : std::nullopt;
        // A value that is not a string ends up here as well, as bytes is then empty.
        if (!bytes || bytes->size() > kLargestObject)
            return bad("object " + name + " is not hex of at most 12288 bytes");
        state.objects[*tag] = std::move(*bytes);
    }
    return platform::success();
}

platform::Result<ManagementKey> management_key_from_json(const json& object) {
    if (!object.is_object() || !object.contains("algorithm") || !object["algorithm"].is_string() ||
        !object.contains("key") || !object["key"].is_string()) {
        return bad("management_key needs algorithm and key");
    }
    auto algorithm = cipher_algorithm_named(object["algorithm"].get<std::string>());
    if (!algorithm) return bad("management_key has an unknown algorithm");
    auto key = from_hex(object["key"].get<std::string>());
    // The length depends on the algorithm. A key that does not fit would load but make every
    // encrypt_block and decrypt_block call return nullopt.
    if (!key || key->size() != key_length(*algorithm)) {
        return bad("management_key.key must be " + std::to_string(key_length(*algorithm) * 2) + " hex digits");
    }
    return ManagementKey{*algorithm, std::move(*key)};
}

}  // namespace

// The signature slot asks for the PIN at every use and the card authentication slot never does.
// All others, the retired slots among them, need it once.
PinPolicy default_pin_policy(std::uint8_t slot) {
    if (slot == kSignatureSlot) return PinPolicy::always;
    if (slot == kCardAuthenticationSlot) return PinPolicy::never;
    return PinPolicy::once;
}

platform::Result<PivState> new_piv_state() {
    auto guid = random_bytes(kGuidLength);
    auto card_identifier = random_bytes(kCardIdentifierRandomPart);
    auto serial = random_bytes(sizeof(std::uint32_t));
    // All three draws are tested together before anything is built, since each is dereferenced
    // below.
    if (!guid || !card_identifier || !serial) return platform::Failure{"no randomness for a new PIV card", {}};
    PivState state;
    // A number of the kit's own: drawn when the card is made, kept in the state file, below
    // 2^31 so that every client prints it the same, signed or not.
    state.serial =
        (static_cast<std::uint32_t>((*serial)[0] & 0x7F) << 24 | static_cast<std::uint32_t>((*serial)[1]) << 16 |
         static_cast<std::uint32_t>((*serial)[2]) << 8 | (*serial)[3]);
    // The order is value, tries left, tries at most, so both counters start full.
    state.pin = {text_bytes("123456"), kDefaultTries, kDefaultTries};
    state.puk = {text_bytes("12345678"), kDefaultTries, kDefaultTries};
    state.management_key = default_management_key();
    // The GUID and the card identifier are kept only inside these objects, not as fields of their
    // own.
    state.objects[kChuidTag] = chuid(*guid);
    state.objects[kCapabilityContainerTag] = capability_container(*card_identifier);
    state.objects[kDiscoveryTag] = discovery_object();
    return state;
}

std::string state_to_json(const PivState& state) {
    json objects = json::object();
    // Objects are named by their tag in hex, such as "7e" or "5fc102", which read_objects turns
    // back into the number.
    for (const auto& [tag, value] : state.objects) objects[hex(iso7816::tlv_tag_bytes(tag))] = hex(value);
    json keys = json::object();
    for (const auto& [slot, entry] : state.keys) {
        const std::array<std::uint8_t, 1> slot_byte{slot};
        // The slot becomes two hex digits, such as "9a". The policy is always written, so a loaded
        // key does not depend on the slot's default.
        keys[hex(slot_byte)] = {{"algorithm", name_of(entry.key.algorithm())},
                                {"pin_policy", policy_name(entry.pin_policy)},
                                {"private_key", entry.key.pem()}};
    }
    json document{
        {"format", kStateFormat},
        {"serial", state.serial},
        {"pin", reference_json(state.pin)},
        {"puk", reference_json(state.puk)},
        {"management_key",
         {{"algorithm", name_of(state.management_key.algorithm)}, {"key", hex(state.management_key.key)}}},
        {"objects", objects},
        {"keys", keys},
    };
    // Indented by two spaces and ended with a newline, so the file can be read and edited by hand.
    return document.dump(2) + "\n";
}

platform::Result<PivState> state_from_json(const std::string& text) {
    // The false turns exceptions off: malformed text yields a discarded value, which the next line
    // reports as a failure.
    const json document = json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return bad("not a JSON object");
    // Tested before any other field, so a file of another format is reported as that and not as a
    // missing or wrong field.
    if (!document.contains("format") || document["format"] != kStateFormat)
        return bad("unknown format (this card reads format 1)");
    PivState state;
    // Negative numbers and fractions fail the first type test. The value is compared as 64 bits,
    // because reading it as 32 bits straight away would cut a larger one short.
    if (!document.contains("serial") || !document["serial"].is_number_unsigned() ||
        document["serial"].get<std::uint64_t>() > UINT32_MAX) {
        return bad("serial must be a whole number below 2^32");
    }
    state.serial = document["serial"].get<std::uint32_t>();
    // These three are required, and the accesses below rely on this check. objects and keys may be
    // absent, which gives a card without any.
    for (const char* field : {"pin", "puk", "management_key"}) {
        if (!document.contains(field)) return bad(std::string("no ") + field);
    }
    // The lower bound matches unpadded, which refuses anything shorter than kShortestPin, so a
    // shorter stored value could never be entered.
    auto pin = reference_from_json(document["pin"], "pin", kShortestPin);
    if (!pin) return pin.failure();
    auto puk = reference_from_json(document["puk"], "puk", kShortestPin);
    if (!puk) return puk.failure();
    auto management_key = management_key_from_json(document["management_key"]);
    if (!management_key) return management_key.failure();
    state.pin = std::move(pin).value();
    state.puk = std::move(puk).value();
    state.management_key = std::move(management_key).value();
    if (document.contains("objects")) {
        // The helpers write straight into state and may stop halfway; that does no harm, as the
        // local state is discarded on failure.
        if (auto read = read_objects(document["objects"], state); !read) return read.failure();
    }
    if (document.contains("keys")) {
        if (auto read = read_keys(document["keys"], state); !read) return read.failure();
    }
    return state;
}

}  // namespace emulator::piv
