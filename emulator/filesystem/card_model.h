#pragma once
// What a file-system card is made of, as its profile describes it and its state file keeps
// it: a tree of files under the MF, PINs with their counters, and simple data objects.
// Plain data; the card's commands work on it.

#include "emulator/bytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace emulator::filesystem {

inline constexpr std::uint16_t kMasterFileId = 0x3F00;
inline constexpr std::size_t kNoFile = static_cast<std::size_t>(-1);

enum class FileKind { Dedicated, Transparent, LinearFixed, LinearVariable, Cyclic };

// Who may read or change a file or data object.
struct Access {
    enum class Rule { Always, Never, Pin };
    Rule rule = Rule::Always;
    std::uint8_t pin = 0;  // the PIN's reference, for Rule::Pin

    friend bool operator==(const Access&, const Access&) = default;
};

struct FileNode {
    FileKind kind = FileKind::Dedicated;
    std::uint16_t id = 0;
    std::optional<std::uint8_t> short_id;  // 1 to 30, EFs only
    Bytes df_name;                         // DFs only; empty: none
    std::size_t parent = kNoFile;          // the MF alone has none
    std::vector<std::size_t> children;     // indexes into CardModel::files
    Access read;
    Access update;
    // Transparent EFs: the contents, exactly size bytes.
    Bytes contents;
    // Record EFs: records[0] is record 1 (in a cyclic file, the one written last).
    std::vector<Bytes> records;
    std::size_t record_size = 0;  // each record's length (the longest, for linear variable)
    std::size_t max_records = 0;

    bool is_df() const { return kind == FileKind::Dedicated; }
    bool has_records() const { return kind != FileKind::Dedicated && kind != FileKind::Transparent; }
};

struct Pin {
    std::uint8_t reference = 0;
    Bytes value;
    unsigned max_tries = 3;
    unsigned tries_left = 3;
    // Accepted as the value too: the value padded to this length with pad_byte (0: none).
    std::size_t pad_length = 0;
    std::uint8_t pad_byte = 0xFF;
    std::size_t min_length = 1;
    std::size_t max_length = 16;
    // The unblocking code (PUK) of RESET RETRY COUNTER; empty: none.
    Bytes unblock_value;
    unsigned unblock_max_tries = 10;
    unsigned unblock_tries_left = 10;
};

struct DataObject {
    std::uint16_t tag = 0;
    Bytes value;
    std::size_t max_length = 0;
    Access read;
    Access update;
};

struct CardModel {
    std::string name;  // names the card in its state file
    Bytes atr;
    std::vector<FileNode> files;  // files[0] is the MF
    std::vector<Pin> pins;
    std::vector<DataObject> data_objects;
};

// "3F00/5000/0101": how the state file names a file.
std::string file_path(const CardModel& model, std::size_t file);

}  // namespace emulator::filesystem
