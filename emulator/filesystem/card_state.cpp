/*
 * Turns a card model's changeable parts into JSON text and lays such text back over a model. Both
 * directions key files by file_path and PINs and data objects by fixed-width hexadecimal, so a
 * saved entry is found again only while those names stay the same. Restoring works on a copy of
 * the model and throws Unfit at the first mismatch; restore_state catches it and returns a
 * failure, and the copy replaces the caller's model only after the last check has passed.
 */
#include "emulator/filesystem/card_state.h"

#include "hex/dump.h"
#include "hex/pairs.h"

#include <nlohmann/json.hpp>

namespace emulator::filesystem {
namespace {

using nlohmann::json;

std::string hex_text(const Bytes& bytes) { return hex::joined(bytes); }

// Writes the lowest digits * 4 bits from the highest nibble down, keeping leading zeros: 0x5A
// gives "5A" with 2 digits and "005A" with 4. The writer and the reader must pass the same digits,
// or the keys no longer match.
std::string reference_text(std::uint16_t value, int digits) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 0x0F];
    return text;
}

// Thrown by the helpers and by restore_state itself, and caught at the end of restore_state, which
// puts the text into its failure.
struct Unfit {
    std::string what;
};

// A missing member reaches this as a JSON null and is refused like any other value that is not
// text.
Bytes bytes_of(const json& value, const std::string& what) {
    if (!value.is_string()) throw Unfit{what + " is not hexadecimal text"};
    auto bytes = hex::parse_separated_pairs(value.get<std::string>());
    if (!bytes) throw Unfit{what + " is not hexadecimal text"};
    return *bytes;
}

// The range is tested on the full unsigned long long before the cast, so a huge number cannot wrap
// into range. With most = 3 the values 0 to 3 pass; -1 is refused because it is not stored as
// unsigned.
unsigned count_of(const json& object, const char* name, unsigned most, const std::string& what) {
    auto found = object.find(name);
    if (found == object.end() || !found->is_number_unsigned() || found->get<unsigned long long>() > most)
        throw Unfit{what + " has no " + name + " from 0 to " + std::to_string(most)};
    return static_cast<unsigned>(found->get<unsigned long long>());
}

}  // namespace

std::string state_of(const CardModel& model) {
    json files = json::object();
    // Index 0 is the MF, which has no contents or records. DFs get no entry either, since they
    // match neither branch below.
    for (std::size_t i = 1; i < model.files.size(); ++i) {
        const FileNode& file = model.files[i];
        if (file.kind == FileKind::Transparent) {
            files[file_path(model, i)] = {{"contents", hex_text(file.contents)}};
        } else if (file.has_records()) {
            json records = json::array();
            for (const Bytes& record : file.records) records.push_back(hex_text(record));
            files[file_path(model, i)] = {{"records", records}};
        }
    }
    json pins = json::object();
    for (const Pin& pin : model.pins) {
        pins[reference_text(pin.reference, 2)] = {{"value", hex_text(pin.value)},
                                                  {"tries_left", pin.tries_left},
                                                  {"unblock_value", hex_text(pin.unblock_value)},
                                                  {"unblock_tries_left", pin.unblock_tries_left}};
    }
    json objects = json::object();
    for (const DataObject& object : model.data_objects) objects[reference_text(object.tag, 4)] = hex_text(object.value);
    return json{{"files", files}, {"pins", pins}, {"data_objects", objects}}.dump();
}

platform::Status restore_state(CardModel& model, const std::string& state) {
    // With exceptions switched off, broken text comes back as a discarded value, which the next
    // line tests.
    json document = json::parse(state, nullptr, false);
    if (document.is_discarded() || !document.is_object())
        return platform::Failure{"the card's state is not a JSON object", {}};
    // The changes go into this copy, so a mismatch found halfway leaves the caller's model as it
    // was.
    CardModel restored = model;
    try {
        // A missing section counts as an empty one, and what it would have covered keeps the value
        // the model came with.
        const json files = document.value("files", json::object());
        const json pins = document.value("pins", json::object());
        const json objects = document.value("data_objects", json::object());
        if (!files.is_object() || !pins.is_object() || !objects.is_object())
            throw Unfit{"files, pins and data_objects must be objects"};
        for (const auto& [path, saved] : files.items()) {
            // A linear search by path; kNoFile marks "not found yet" and also stops the loop at
            // the first match.
            std::size_t found = kNoFile;
            for (std::size_t i = 1; i < restored.files.size() && found == kNoFile; ++i)
                if (file_path(restored, i) == path) found = i;
            if (found == kNoFile) throw Unfit{"file " + path + " is not in the profile"};
            FileNode& file = restored.files[found];
            if (file.kind == FileKind::Transparent) {
                Bytes contents = bytes_of(saved.value("contents", json()), "file " + path);
                // A transparent file's size belongs to the profile, so the saved contents must
                // match it exactly, neither shorter nor longer.
                if (contents.size() != file.contents.size())
                    throw Unfit{"file " + path + " has another size in the profile"};
                file.contents = std::move(contents);
            } else if (file.has_records()) {
                const json records = saved.value("records", json());
                if (!records.is_array() || records.size() > file.max_records)
                    throw Unfit{"file " + path + " has records that do not fit"};
                // The saved list replaces the profile's initial records as a whole; without the
                // clear they would stay in front of the saved ones.
                file.records.clear();
                for (const json& record : records) {
                    Bytes bytes = bytes_of(record, "a record of " + path);
                    // With a record_size of 10, a record of 7 bytes fits a linear-variable file
                    // but no other kind, where it must be exactly 10. An empty record fits none.
                    if (bytes.empty() || bytes.size() > file.record_size ||
                        (file.kind != FileKind::LinearVariable && bytes.size() != file.record_size))
                        throw Unfit{"a record of " + path + " does not fit its record size"};
                    file.records.push_back(std::move(bytes));
                }
            }
        }
        for (Pin& pin : restored.pins) {
            auto saved = pins.find(reference_text(pin.reference, 2));
            // A PIN without a saved entry keeps its value and counters from the profile.
            if (saved == pins.end()) continue;
            const std::string what = "PIN " + reference_text(pin.reference, 2);
            if (!saved->is_object()) throw Unfit{what + " is not an object"};
            pin.value = bytes_of(saved->value("value", json()), what);
            if (pin.value.empty() || pin.value.size() > pin.max_length)
                throw Unfit{what + " has a value of the wrong length"};
            // The profile sets the ceiling: if it now allows 3 tries, a saved count of 4 is
            // refused and not cut down to 3.
            pin.tries_left = count_of(*saved, "tries_left", pin.max_tries, what);
            pin.unblock_value = bytes_of(saved->value("unblock_value", json("")), what);
            pin.unblock_tries_left = count_of(*saved, "unblock_tries_left", pin.unblock_max_tries, what);
        }
        for (DataObject& object : restored.data_objects) {
            auto saved = objects.find(reference_text(object.tag, 4));
            if (saved == objects.end()) continue;
            Bytes value = bytes_of(*saved, "data object " + reference_text(object.tag, 4));
            if (value.size() > object.max_length)
                throw Unfit{"data object " + reference_text(object.tag, 4) + " is too long"};
            object.value = std::move(value);
        }
    } catch (const Unfit& unfit) {
        return platform::Failure{"the saved state does not fit the profile: " + unfit.what, {}};
    } catch (const json::exception& error) {
        // The JSON library throws this itself, for example when value() is called on a file entry
        // that is not an object.
        return platform::Failure{std::string("the saved state does not fit the profile: ") + error.what(), {}};
    }
    // The only write to the caller's model, reached when nothing above has thrown.
    model = std::move(restored);
    return platform::success();
}

}  // namespace emulator::filesystem
