/*
 * Reads a card profile from JSON into a CardModel and refuses it at the first thing wrong, naming
 * the key path or the place in the text. load_profile fetches the text, parse_profile parses it
 * under a nesting limit, and a Reader made for that one profile walks the document. The walk has a
 * fixed order: PINs come before whatever may refer to them, and a DF enters the model before its
 * children, which need its index. Limits on counts and sizes are checked on the way, so a small
 * profile cannot ask for an unbounded card. file_path builds the names under which saved state is
 * kept.
 */
#include "emulator/filesystem/profile.h"

#include "emulator/memory_file.h"
#include "hex/pairs.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <set>

namespace emulator::filesystem {
namespace {

using nlohmann::json;

// Thrown while reading, caught once at the top: the first thing wrong ends the reading.
struct ProfileError {
    std::string where;  // the key path, such as mf.files[2].size
    std::string what;
};

// Never returns, so helpers may end in a call to it without a return value, as access_of does.
[[noreturn]] void fail(const std::string& where, const std::string& what) { throw ProfileError{where, what}; }

// A type of its own, so parse_profile can tell the nesting limit from the JSON library's errors.
struct TooDeep {};

// Builds the path shown in errors: key("pins[0]", "value") gives "pins[0].value", and at the top
// level, where the path is empty, the name stands alone.
std::string key(const std::string& where, const std::string& name) { return where.empty() ? name : where + "." + name; }
std::string item(const std::string& where, std::size_t index) { return where + "[" + std::to_string(index) + "]"; }

// Every key of the object must be one the caller knows: a misspelt key is an error, not a
// silent default.
void only_keys(const json& object, const std::string& where, std::initializer_list<const char*> known) {
    // Also establishes that the value is an object, so callers run this before they look up
    // members.
    if (!object.is_object()) fail(where, "expected an object");
    for (auto member = object.begin(); member != object.end(); ++member) {
        const std::string& name = member.key();
        if (std::none_of(known.begin(), known.end(), [&name](const char* k) { return name == k; }))
            fail(key(where, name), "unknown key");
    }
}

// Points into the document, so it is valid only while the document lives. Null means the key is
// absent; a key present with a JSON null is returned and then fails its type check.
const json* optional_member(const json& object, const char* name) {
    auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

const json& required_member(const json& object, const std::string& where, const char* name) {
    const json* member = optional_member(object, name);
    if (!member) fail(key(where, name), "missing");
    return *member;
}

std::string text_of(const json& value, const std::string& where) {
    if (!value.is_string()) fail(where, "expected a string");
    return value.get<std::string>();
}

// Both ends are inclusive. A value such as 3.0 is a floating-point number in JSON terms and is
// refused.
std::size_t number_of(const json& value, const std::string& where, std::size_t low, std::size_t high) {
    if (!value.is_number_integer())
        fail(where, "expected a whole number from " + std::to_string(low) + " to " + std::to_string(high));
    const auto number = value.get<long long>();
    // Compared as signed numbers, so -1 stays below low instead of turning into a huge size.
    if (number < static_cast<long long>(low) || number > static_cast<long long>(high))
        fail(where, std::to_string(number) + " is not from " + std::to_string(low) + " to " + std::to_string(high));
    return static_cast<std::size_t>(number);
}

// The longest argument counts bytes, not characters. For 2 bytes the text may have up to 9
// characters, room for two digits and a separator per byte and a little over; the exact count is
// checked after decoding.
Bytes hex_of(const json& value, const std::string& where, std::size_t longest) {
    const std::string text = text_of(value, where);
    // A cheap bound first: a hostile string is refused before it is decoded.
    if (text.size() > longest * 3 + 3) fail(where, "longer than " + std::to_string(longest) + " bytes");
    auto bytes = hex::parse_separated_pairs(text);
    if (!bytes) fail(where, "expected hexadecimal bytes such as \"3F 00\"");
    if (bytes->size() > longest)
        fail(where, std::to_string(bytes->size()) + " bytes, more than " + std::to_string(longest));
    return *bytes;
}

std::uint16_t two_bytes_of(const json& value, const std::string& where) {
    Bytes bytes = hex_of(value, where, 2);
    if (bytes.size() != 2) fail(where, "expected two bytes, such as \"0101\"");
    // The first byte is the high one: "3F 00" becomes 0x3F00.
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

std::uint8_t byte_of(const json& value, const std::string& where) {
    Bytes bytes = hex_of(value, where, 1);
    if (bytes.size() != 1) fail(where, "expected one byte, such as \"01\"");
    return bytes[0];
}

// An absent rule gives the default Access; a caller that needs another default must set it
// afterwards. Whether the PIN exists is not checked here but in access_of_known_pin.
Access access_of(const json* value, const std::string& where) {
    if (!value) return {};
    const std::string text = text_of(*value, where);
    if (text == "always") return {Access::Rule::Always, 0};
    if (text == "never") return {Access::Rule::Never, 0};
    if (text.starts_with("pin ")) {
        // The text after "pin " must be exactly one byte: "pin 01" refers to PIN 0x01, while "pin
        // 0102" falls through to the error.
        auto reference = hex::parse_separated_pairs(text.substr(4));
        if (reference && reference->size() == 1) return {Access::Rule::Pin, (*reference)[0]};
    }
    fail(where, "expected \"always\", \"never\" or \"pin XX\" (XX: a PIN's reference in hexadecimal)");
}

// The ATR's own structure (ISO 7816-3 8.2): T0 and the TDi bytes say how many bytes follow;
// when any protocol but T=0 is offered a TCK ends it, and all bytes from T0 on XOR to 0.
void check_atr(const Bytes& atr, const std::string& where) {
    if (atr.size() < 2 || atr.size() > 33) fail(where, "an ATR holds 2 to 33 bytes");
    if (atr[0] != 0x3B && atr[0] != 0x3F) fail(where, "the first byte, TS, is 3B or 3F");
    std::size_t at = 1;
    // Traced for 3B 80 01 81: T0 = 80 announces one byte, so 3 are expected; that byte, 01,
    // announces no more but offers T=1, so a TCK makes it 4. 80, 01 and 81 XOR to 0, and the ATR
    // passes.
    std::size_t expected = 2;  // TS and T0
    bool needs_tck = false;
    std::uint8_t indicator = atr[1];
    // The low half of T0 counts the historical bytes. It is kept now because indicator is
    // overwritten by later TD bytes, whose low half is a protocol number instead.
    const std::size_t historical = indicator & 0x0F;
    while (true) {
        // The high half has one bit for each of TA, TB, TC and TD that follows, so the number of
        // set bits is the number of bytes.
        const int present = std::popcount(static_cast<unsigned>(indicator & 0xF0));
        expected += static_cast<std::size_t>(present);
        if ((indicator & 0x80) == 0) break;
        // TD is the last of its group, so stepping over as many bytes as are present lands on it.
        // Its bit is set here, so the step is at least 1 and the loop must end.
        at += static_cast<std::size_t>(present);  // the TD byte
        if (at >= atr.size()) fail(where, "it ends inside its interface bytes");
        indicator = atr[at];
        // Stays set once any protocol other than T=0 has been seen, even if a later TD names T=0.
        if ((indicator & 0x0F) != 0) needs_tck = true;
    }
    expected += historical + (needs_tck ? 1 : 0);
    if (atr.size() != expected)
        fail(where, "its interface and historical bytes make " + std::to_string(expected) + " bytes, not " +
                        std::to_string(atr.size()) + (needs_tck ? " (with the TCK that T=1 needs)" : ""));
    if (needs_tck) {
        std::uint8_t check = 0;
        for (std::size_t i = 1; i < atr.size(); ++i) check ^= atr[i];
        if (check != 0) {
            // XORing the last byte out again leaves the XOR of the bytes before it, which is the
            // value a right TCK has. If 3B 80 01 ended in 00, check would be 81 and the message
            // would suggest 81.
            const std::uint8_t right = static_cast<std::uint8_t>(check ^ atr.back());
            fail(where, "its TCK does not check (the last byte would be " +
                            std::string(1, "0123456789ABCDEF"[right >> 4]) +
                            std::string(1, "0123456789ABCDEF"[right & 0x0F]) + ")");
        }
    }
}

// Holds what must last through one reading: the folder for contents_file and the running total of
// file bytes. The total is never set back, so a Reader serves for one profile only.
class Reader {
public:
    Reader(std::string folder) : folder_(std::move(folder)) {}

    CardModel read(const json& document) {
        only_keys(document, "", {"name", "atr", "mf", "pins", "data_objects", "comment"});
        CardModel model;
        model.name = text_of(required_member(document, "", "name"), "name");
        if (model.name.empty() || model.name.size() > 64) fail("name", "expected 1 to 64 characters");
        model.atr = hex_of(required_member(document, "", "atr"), "atr", 33);
        check_atr(model.atr, "atr");
        // PINs go first because data objects and files are checked against model.pins when their
        // access rules are read.
        if (const json* pins = optional_member(document, "pins")) read_pins(*pins, model);
        if (const json* objects = optional_member(document, "data_objects")) read_data_objects(*objects, model);
        const json& mf = required_member(document, "", "mf");
        only_keys(mf, "mf", {"files", "comment"});
        // The MF must be at index 0 before any child is read, since read_file looks up its parent
        // in the model. Other code relies on that place too: state_of and restore_state begin at
        // 1.
        FileNode root;
        root.id = kMasterFileId;
        model.files.push_back(std::move(root));
        if (const json* files = optional_member(mf, "files")) read_children(*files, "mf.files", 0, 0, model);
        return model;
    }

private:
    void read_pins(const json& pins, CardModel& model) {
        if (!pins.is_array()) fail("pins", "expected a list");
        if (pins.size() > kMostPins) fail("pins", "more than " + std::to_string(kMostPins) + " PINs");
        for (std::size_t i = 0; i < pins.size(); ++i) {
            const std::string where = item("pins", i);
            const json& entry = pins[i];
            only_keys(entry, where,
                      {"reference", "value", "format", "tries", "min_length", "max_length", "pad_length", "pad_byte",
                       "unblock", "comment"});
            Pin pin;
            pin.reference = byte_of(required_member(entry, where, "reference"), key(where, "reference"));
            // References must be unique, because find_pin returns the first match and the saved
            // state uses the reference as its key.
            for (const Pin& other : model.pins)
                if (other.reference == pin.reference) fail(key(where, "reference"), "a second PIN with this reference");
            pin.value = secret(entry, where);
            if (const json* tries = optional_member(entry, "tries"))
                pin.max_tries = static_cast<unsigned>(number_of(*tries, key(where, "tries"), 1, kMostTries));
            // A fresh card starts with all tries; a saved state may lower the count later.
            pin.tries_left = pin.max_tries;
            if (const json* low = optional_member(entry, "min_length"))
                pin.min_length = number_of(*low, key(where, "min_length"), 1, kLongestPin);
            if (const json* high = optional_member(entry, "max_length"))
                pin.max_length = number_of(*high, key(where, "max_length"), 1, kLongestPin);
            // Checked after both limits have been read, because either may come from the profile
            // or from the default.
            if (pin.min_length > pin.max_length) fail(key(where, "min_length"), "more than max_length");
            if (pin.value.size() < pin.min_length || pin.value.size() > pin.max_length)
                fail(key(where, "value"), "its length is outside min_length to max_length");
            if (const json* pad = optional_member(entry, "pad_length"))
                pin.pad_length = number_of(*pad, key(where, "pad_length"), 1, kLongestPin);
            if (const json* pad = optional_member(entry, "pad_byte"))
                pin.pad_byte = byte_of(*pad, key(where, "pad_byte"));
            // Padding must be able to hold the longest value allowed. With max_length 8 a
            // pad_length of 6 is refused, since a PIN of 7 digits could not be padded to it.
            if (pin.pad_length != 0 && pin.pad_length < pin.max_length)
                fail(key(where, "pad_length"), "shorter than max_length");
            // Without this key the unblocking value stays as Pin sets it by default; with it,
            // value is required and may not be empty.
            if (const json* unblock = optional_member(entry, "unblock")) {
                const std::string at = key(where, "unblock");
                only_keys(*unblock, at, {"value", "format", "tries", "comment"});
                pin.unblock_value = secret(*unblock, at);
                if (const json* tries = optional_member(*unblock, "tries"))
                    pin.unblock_max_tries = static_cast<unsigned>(number_of(*tries, key(at, "tries"), 1, kMostTries));
                pin.unblock_tries_left = pin.unblock_max_tries;
            }
            model.pins.push_back(std::move(pin));
        }
    }

    // A PIN's or unblocking code's value: text as it is typed ("format": "ascii", the
    // default) or bytes ("format": "hex").
    Bytes secret(const json& entry, const std::string& where) {
        const std::string at = key(where, "value");
        const json& value = required_member(entry, where, "value");
        // The format decides what the text means: "1234" is the four bytes 31 32 33 34 as ascii,
        // but 12 34 as hex.
        std::string format = "ascii";
        if (const json* given = optional_member(entry, "format")) format = text_of(*given, key(where, "format"));
        Bytes bytes;
        if (format == "ascii") {
            const std::string text = text_of(value, at);
            bytes.assign(text.begin(), text.end());
        } else if (format == "hex") {
            bytes = hex_of(value, at, kLongestPin);
        } else {
            fail(key(where, "format"), "expected \"ascii\" or \"hex\"");
        }
        // The ascii branch has no length limit of its own, so this check covers both.
        if (bytes.empty() || bytes.size() > kLongestPin)
            fail(at, "expected 1 to " + std::to_string(kLongestPin) + " bytes");
        return bytes;
    }

    void read_data_objects(const json& objects, CardModel& model) {
        if (!objects.is_array()) fail("data_objects", "expected a list");
        if (objects.size() > kMostDataObjects) fail("data_objects", "more than " + std::to_string(kMostDataObjects));
        for (std::size_t i = 0; i < objects.size(); ++i) {
            const std::string where = item("data_objects", i);
            const json& entry = objects[i];
            only_keys(entry, where, {"tag", "value", "max_length", "read", "update", "comment"});
            DataObject object;
            const json& tag = required_member(entry, where, "tag");
            // A tag may have one or two bytes. One byte becomes the low half: "5A" is stored as
            // 0x005A and "9F 7F" as 0x9F7F, the way GET DATA puts P1 and P2 together.
            Bytes tag_bytes = hex_of(tag, key(where, "tag"), 2);
            if (tag_bytes.empty()) fail(key(where, "tag"), "expected one or two bytes");
            object.tag =
                static_cast<std::uint16_t>(tag_bytes.size() == 1 ? tag_bytes[0] : tag_bytes[0] << 8 | tag_bytes[1]);
            // Tags must be unique, since GET DATA and PUT DATA stop at the first match. "5A" and
            // "00 5A" count as the same tag.
            for (const DataObject& other : model.data_objects)
                if (other.tag == object.tag) fail(key(where, "tag"), "a second data object with this tag");
            if (const json* value = optional_member(entry, "value"))
                object.value = hex_of(*value, key(where, "value"), kLongestDataObject);
            object.max_length = kLongestDataObject;
            if (const json* longest = optional_member(entry, "max_length"))
                object.max_length = number_of(*longest, key(where, "max_length"), 1, kLongestDataObject);
            // Waits until max_length is known, as the profile may set it lower than the general
            // limit that value was read under.
            if (object.value.size() > object.max_length) fail(key(where, "value"), "longer than max_length");
            object.read = access_of_known_pin(optional_member(entry, "read"), key(where, "read"), model);
            object.update = access_of_known_pin(optional_member(entry, "update"), key(where, "update"), model);
            // An object without an update rule can only be read: the default rule is replaced, so
            // writing must be allowed explicitly.
            if (!optional_member(entry, "update")) object.update = {Access::Rule::Never, 0};
            model.data_objects.push_back(std::move(object));
        }
    }

    // Calls read_file for each entry, which calls back here for a DF's own files. Entries join the
    // model in list order, depth first, so a DF's index is lower than those of its descendants.
    void read_children(const json& files, const std::string& where, std::size_t parent, std::size_t depth,
                       CardModel& model) {
        if (!files.is_array()) fail(where, "expected a list");
        for (std::size_t i = 0; i < files.size(); ++i) read_file(files[i], item(where, i), parent, depth, model);
    }

    void read_file(const json& entry, const std::string& where, std::size_t parent, std::size_t depth,
                   CardModel& model) {
        // Tested here because the type must be read before it is known which keys only_keys should
        // allow.
        if (!entry.is_object()) fail(where, "expected an object");
        // The count includes the MF, which is already in the list.
        if (model.files.size() >= kMostFiles) fail(where, "more than " + std::to_string(kMostFiles) + " files");
        const std::string type = text_of(required_member(entry, where, "type"), key(where, "type"));
        FileNode node;
        node.parent = parent;
        node.id = two_bytes_of(required_member(entry, where, "id"), key(where, "id"));
        if (node.id == kMasterFileId || node.id == 0xFFFF || node.id == 0x3FFF)
            fail(key(where, "id"), "3F00, 3FFF and FFFF are reserved");
        // An id equal to that of its DF would make selection by id ambiguous, so it is refused
        // like a duplicate among siblings.
        if (node.id == model.files[parent].id) fail(key(where, "id"), "the same as its DF's");
        // Only siblings are compared: the same id may appear again in another DF. Unique ids
        // within a DF are what make the paths from file_path unique, and the saved state depends
        // on that.
        for (std::size_t sibling : model.files[parent].children)
            if (model.files[sibling].id == node.id) fail(key(where, "id"), "a second file with this id in its DF");
        // Read before the type is looked at, but a DF with these keys is still refused, because
        // its list of known keys below leaves them out.
        node.read = access_of_known_pin(optional_member(entry, "read"), key(where, "read"), model);
        node.update = access_of_known_pin(optional_member(entry, "update"), key(where, "update"), model);

        if (type == "df") {
            only_keys(entry, where, {"type", "id", "name", "files", "comment"});
            // The children of the MF are read with depth 0, so a DF directly under the MF counts
            // as level 1.
            if (depth + 1 > kDeepestDf) fail(where, "DFs nested deeper than " + std::to_string(kDeepestDf));
            if (const json* name = optional_member(entry, "name")) {
                node.df_name = hex_of(*name, key(where, "name"), kLongestDfName);
                if (node.df_name.empty()) fail(key(where, "name"), "expected 1 to 16 bytes");
                // Files without a name have an empty df_name and cannot match, as an empty name
                // was refused just above.
                for (const FileNode& other : model.files)
                    if (other.df_name == node.df_name) fail(key(where, "name"), "a second DF with this name");
            }
            // The DF joins the model before its files are read, because they need its index as
            // their parent. The node has been moved from and must not be used after this.
            const std::size_t index = adopt(std::move(node), parent, model);
            if (const json* files = optional_member(entry, "files"))
                read_children(*files, key(where, "files"), index, depth + 1, model);
            return;
        }
        // Only EFs get this far. The range ends at 30 because ISO 7816-4 carries the short
        // identifier in five bits and keeps 0 and 31 from naming a file.
        if (const json* sfi = optional_member(entry, "sfi")) {
            node.short_id = static_cast<std::uint8_t>(number_of(*sfi, key(where, "sfi"), 1, 30));
            // Siblings without a short id do not match, so only a real duplicate in the same DF is
            // refused; another DF may use the number again.
            for (std::size_t sibling : model.files[parent].children)
                if (model.files[sibling].short_id == node.short_id)
                    fail(key(where, "sfi"), "a second file with this short id in its DF");
        }
        if (type == "transparent") {
            only_keys(entry, where,
                      {"type", "id", "sfi", "size", "contents", "contents_file", "read", "update", "comment"});
            read_contents(entry, where, node);
        } else if (type == "linear-fixed" || type == "linear-variable" || type == "cyclic") {
            only_keys(entry, where,
                      {"type", "id", "sfi", "record_size", "max_records", "records", "read", "update", "comment"});
            // The kind must be set before read_records runs, which uses it to decide whether short
            // records are filled up.
            node.kind = type == "cyclic"         ? FileKind::Cyclic
                        : type == "linear-fixed" ? FileKind::LinearFixed
                                                 : FileKind::LinearVariable;
            read_records(entry, where, node);
        } else {
            fail(key(where, "type"),
                 "expected \"df\", \"transparent\", \"linear-fixed\", \"linear-variable\" or \"cyclic\"");
        }
        // An EF joins the model only when it has been read completely; its contents or records are
        // already in the node.
        adopt(std::move(node), parent, model);
    }

    // Links both ways: the node already names its parent, and the parent gets the child's index.
    // Links are indices, not pointers, because push_back may move the whole list.
    std::size_t adopt(FileNode node, std::size_t parent, CardModel& model) {
        const std::size_t index = model.files.size();
        model.files.push_back(std::move(node));
        model.files[parent].children.push_back(index);
        return index;
    }

    // Adds to one total for the whole card, whichever DF a file is in. The where text names the
    // file that went over the limit, not necessarily the largest.
    void count_bytes(std::size_t bytes, const std::string& where) {
        card_bytes_ += bytes;
        if (card_bytes_ > kMostCardBytes)
            fail(where, "the card's files hold more than " + std::to_string(kMostCardBytes) + " bytes");
    }

    void read_contents(const json& entry, const std::string& where, FileNode& node) {
        node.kind = FileKind::Transparent;
        const json* contents = optional_member(entry, "contents");
        const json* contents_file = optional_member(entry, "contents_file");
        // Two sources could disagree, so having both is an error and neither wins.
        if (contents && contents_file) fail(where, "both contents and contents_file");
        if (contents) node.contents = hex_of(*contents, key(where, "contents"), kLongestTransparentFile);
        if (contents_file) node.contents = file_contents(*contents_file, key(where, "contents_file"));
        // Without a size key the file is as long as its contents. A larger size leaves room:
        // contents "01 02 03" with size 8 are followed by five bytes of 00.
        std::size_t size = node.contents.size();
        if (const json* given = optional_member(entry, "size")) {
            size = number_of(*given, key(where, "size"), 1, kLongestTransparentFile);
            if (node.contents.size() > size)
                fail(key(where, "size"),
                     "smaller than its contents (" + std::to_string(node.contents.size()) + " bytes)");
        } else if (size == 0) {
            fail(key(where, "size"), "missing (and no contents to take it from)");
        }
        // Counted before the resize, so a file over the card's limit is refused before its memory
        // is taken.
        count_bytes(size, where);
        node.contents.resize(size, 0x00);
    }

    Bytes file_contents(const json& value, const std::string& where) {
        const std::string name = text_of(value, where);
        // An empty folder means the profile text came without a place on disk, and then
        // contents_file cannot be used at all.
        if (folder_.empty()) fail(where, "no folder to read it from");
        // Only files in the profile's own folder: a profile someone hands over must not
        // serve other files (keys, passwords) to every client of the card's port.
        const std::filesystem::path relative(name);
        // Looks at the parts of the path, not at the text: "data/a.bin" is accepted and
        // "data/../a.bin" refused, although it would end up inside the folder again.
        const bool leaves_folder =
            relative.has_root_path() || std::any_of(relative.begin(), relative.end(),
                                                    [](const std::filesystem::path& part) { return part == ".."; });
        if (name.empty() || leaves_folder)
            fail(where, "\"" + name + "\" is not a file beside the profile (no absolute path, no ..)");
        const std::filesystem::path path = std::filesystem::path(folder_) / relative;
        // The same size limit applies as for contents written in the profile.
        LoadResult loaded = load_bounded_file(path.string(), kLongestTransparentFile);
        if (!loaded) fail(where, loaded.failure().message);
        return std::move(loaded).value();
    }

    void read_records(const json& entry, const std::string& where, FileNode& node) {
        node.record_size =
            number_of(required_member(entry, where, "record_size"), key(where, "record_size"), 1, kLongestRecord);
        // The limit when the profile gives none. It also enters the byte count below, so large
        // records without a max_records use up much of the card's total.
        node.max_records = kMostRecords;
        if (const json* most = optional_member(entry, "max_records"))
            node.max_records = number_of(*most, key(where, "max_records"), 1, kMostRecords);
        if (const json* records = optional_member(entry, "records")) {
            const std::string at = key(where, "records");
            if (!records->is_array()) fail(at, "expected a list");
            if (records->size() > node.max_records)
                fail(at, "more than max_records (" + std::to_string(node.max_records) + ")");
            for (std::size_t i = 0; i < records->size(); ++i) {
                // Read against the general limit first and compared with record_size afterwards,
                // so the error can name the record_size key.
                Bytes record = hex_of((*records)[i], item(at, i), kLongestRecord);
                if (record.empty()) fail(item(at, i), "an empty record");
                if (record.size() > node.record_size) fail(item(at, i), "longer than record_size");
                // Fixed-length kinds fill a short record with zeros: "AA BB" with a record_size of
                // 4 is stored as AA BB 00 00. Linear-variable records keep their own length.
                // restore_state tests for the same rule.
                if (node.kind != FileKind::LinearVariable) record.resize(node.record_size, 0x00);
                node.records.push_back(std::move(record));
            }
        }
        // Counts the room the file may grow into, not the records it has now: 20 bytes times 10
        // records is 200, even with a single record given.
        count_bytes(node.record_size * node.max_records, where);
    }

    // The PINs are read first, so a rule naming one the profile lacks is refused at its own key.
    static Access access_of_known_pin(const json* value, const std::string& where, const CardModel& model) {
        // The caller passes the model built so far; a PIN missing from it is taken as missing from
        // the profile.
        const Access access = access_of(value, where);
        if (access.rule == Access::Rule::Pin && std::none_of(model.pins.begin(), model.pins.end(), [&](const Pin& pin) {
                return pin.reference == access.pin;
            }))
            fail(where, "names a PIN the profile does not have");
        return access;
    }

    // Where contents_file is looked up; empty when there is no such place.
    std::string folder_;
    // The running total for count_bytes: the full size of transparent files and the full capacity
    // of record files.
    std::size_t card_bytes_ = 0;
};

// "line 3, column 7" of a byte offset.
std::string position_in(const std::string& text, std::size_t offset) {
    // An error at the very end of the text may point past its last character, so the offset is
    // held to the length.
    offset = std::min(offset, text.size());
    const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n');
    const auto line_start = text.rfind('\n', offset == 0 ? 0 : offset - 1);
    const std::size_t column = line_start == std::string::npos ? offset : offset - line_start - 1;
    return "line " + std::to_string(line) + ", column " + std::to_string(column + 1);
}

}  // namespace

// Walks from the file up to the MF and writes the ids in reverse, four digits each: file 0101 in
// DF 7F10 under the MF is "3F00/7F10/0101". Saved states use these paths as keys, so a change of
// format would make existing states fail to load.
std::string file_path(const CardModel& model, std::size_t file) {
    std::vector<std::uint16_t> ids;
    // The MF ends the walk through its parent, kNoFile. The limit on ids stops it even if the
    // parent links formed a loop.
    for (std::size_t at = file; at != kNoFile && ids.size() <= kDeepestDf + 2; at = model.files[at].parent)
        ids.push_back(model.files[at].id);
    std::string path;
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
        if (!path.empty()) path += '/';
        for (int shift = 12; shift >= 0; shift -= 4) path += kDigits[(*id >> shift) & 0x0F];
    }
    return path;
}

platform::Result<CardModel> parse_profile(const std::string& text, const std::string& shown_as,
                                          const std::string& folder) {
    json document;
    try {
        // Nesting is bounded before anything is built, so no profile can exhaust the stack.
        document = json::parse(text, [](int depth, json::parse_event_t, json&) {
            if (static_cast<std::size_t>(depth) > kDeepestJson) throw TooDeep{};
            return true;
        });
    } catch (const json::parse_error& error) {
        std::string what = error.what();
        if (auto colon = what.rfind(": "); colon != std::string::npos) what = what.substr(colon + 2);
        // The library counts bytes from 1 and uses 0 when it has no position, so 1 is taken off
        // only when there is something to take it from.
        return platform::Failure{
            shown_as + ": " + position_in(text, error.byte == 0 ? 0 : error.byte - 1) + ": not JSON: " + what, {}};
    } catch (const TooDeep&) {
        return platform::Failure{shown_as + ": nested deeper than " + std::to_string(kDeepestJson) + " levels", {}};
    } catch (const json::exception& error) {  // a number too large for any type, say
        // Cuts the bracketed identifier the library puts in front of its messages and keeps the
        // readable rest.
        std::string what = error.what();
        if (auto bracket = what.find("] "); bracket != std::string::npos) what = what.substr(bracket + 2);
        return platform::Failure{shown_as + ": not JSON: " + what, {}};
    }
    // From here on the text is valid JSON, and errors concern what the profile says. The library
    // can still throw, so both kinds are turned into failures and no exception of theirs reaches
    // the caller.
    try {
        // A new Reader for each call, so the byte total starts at 0.
        return Reader(folder).read(document);
    } catch (const ProfileError& error) {
        return platform::Failure{
            shown_as + ": " + (error.where.empty() ? std::string() : error.where + ": ") + error.what, {}};
    } catch (const json::exception& error) {
        return platform::Failure{shown_as + ": " + error.what(), {}};
    }
}

// The size limit is applied while loading, before any parsing. The path as given is also the name
// shown in error messages.
platform::Result<CardModel> load_profile(const std::string& path) {
    LoadResult loaded = load_bounded_file(path, kLongestProfile);
    if (!loaded) return platform::failure("profile " + loaded.failure().message);
    const std::string folder = std::filesystem::path(path).parent_path().string();
    // A bare file name has no parent folder, but an empty folder would mean "nowhere to read
    // from", so "." is passed for the current directory.
    return parse_profile(std::string(loaded->begin(), loaded->end()), path, folder.empty() ? "." : folder);
}

}  // namespace emulator::filesystem
