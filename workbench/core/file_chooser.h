#pragma once
// The open and save chooser every dialog shares: the request a dialog makes, the window
// system's chooser that answers it (an interface the windows implement and tests fake),
// and the one chooser record of the process.

#include "workbench/core/file_filters.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace workbench {

// A file-name buffer of a dialog: its text is the name proposed to the chooser, and the
// chosen path replaces it only when it fits (shorter than capacity, like a C buffer).
struct FileName {
    std::string text;
    std::size_t capacity;
};

// The longest path a chooser gives back is one less than this.
inline constexpr std::size_t kChooserPathCapacity = 260;

enum class ChooserMode { Open, Save };

struct ChooserRequest {
    const void* owner = nullptr;  // the dialog that prepared the chooser, as it gave itself
    ChooserMode mode = ChooserMode::Open;
    std::string title;
    std::string proposed_name;
    std::vector<FileFilter> filters;  // the first pair is the selected one
    std::string default_extension = "txt";
    // Open: ask before returning the name of a file that does not exist (it is not created).
    bool prompt_create = false;
    // Save: ask before an existing file is replaced.
    bool confirm_overwrite = false;
    // The chosen path must be shorter than this.
    std::size_t capacity = kChooserPathCapacity;
};

// Why a dialog's file operation stopped before it began: the user chose no file (or the
// chooser failed, or the path did not fit).
inline constexpr const char* kNoFileChosen = "no file chosen";

// The window system's open and save chooser.
class FileChooser {
public:
    virtual ~FileChooser() = default;
    // The chosen full path, or nullopt when the user cancelled or the chooser failed.
    virtual std::optional<std::string> choose(const ChooserRequest& request) = 0;
};

// The one chooser record of the process: a dialog prepares it when it opens (its owner
// and filters); each open or save request then completes it. Window thread only.
class ChooserRecord {
public:
    explicit ChooserRecord(FileChooser* chooser = nullptr) : chooser_(chooser) {}
    void set_chooser(FileChooser* chooser) { chooser_ = chooser; }

    // Prepares the record for `owner` with the fixed text filter.
    void chooser_set_text_filter(const void* owner);
    // Prepares it with a double-NUL list; a list that does not fit the 260-byte buffer is
    // refused (returns false) and the record gets no filters.
    bool chooser_set_filter_list(const void* owner, std::string_view list);

    // Returns 1 when a file was chosen (its path then stands in `name`), 0 when the user
    // cancelled, the chooser failed, no chooser is set, or the path does not fit `name`.
    int chooser_open(const void* owner, FileName& name, std::string_view title);
    int chooser_save(const void* owner, FileName& name, std::string_view title);

    const std::vector<FileFilter>& filters() const { return filters_; }
    const void* owner() const { return owner_; }

private:
    int request(const void* owner, FileName& name, std::string_view title, ChooserMode mode);

    FileChooser* chooser_;
    const void* owner_ = nullptr;
    std::vector<FileFilter> filters_;
};

}  // namespace workbench
