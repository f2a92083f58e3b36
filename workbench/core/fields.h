#pragma once
// What the workbench dialogs need from their windows: the texts and check boxes of their
// fields, and a file chooser. The windows implement these two small interfaces; the
// dialog logic in this library works through them (and tests fake them).

#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace workbench {

class DialogFields {
public:
    virtual ~DialogFields() = default;
    // The whole text of the edit field with this id.
    virtual std::string text(int id) const = 0;
    // Makes `text` the whole text of the field (also when empty).
    virtual void set_text(int id, std::string_view text) = 0;
    virtual bool checked(int id) const = 0;
    virtual void set_checked(int id, bool checked) = 0;
};

// Formats like printf and makes the result the whole text of the field; returns the
// formatted length. The text is not cut, so texts of up to 1023 characters round-trip.
int field_printf(DialogFields& fields, int id, const char* format, ...) __attribute__((format(printf, 3, 4)));

// field_scanf with "%u", the only conversion the dialogs use: reads the first 199
// characters of the field. Returns 1 and stores the value when a number was read, 0 when
// the text does not start with one (after blanks), -1 when it is empty or blank; the
// destination is written only on 1. A sign and out-of-range values behave as scanf's %u.
int field_scanf(DialogFields& fields, int id, unsigned& destination);
// The general form: the field's first 199 characters converted like sscanf with
// `format` into its one destination. Returns what sscanf returns.
int field_scanf(DialogFields& fields, int id, const char* format, ...) __attribute__((format(scanf, 3, 4)));
// The same on a text, for callers that have one.
int scan_unsigned(std::string_view text, unsigned& destination);

// Length in bytes of an open file; its position is the same afterwards. -1 on failure.
long file_length(std::FILE* file);

// std::fopen, except that a directory, a FIFO or a socket is refused (nullptr): POSIX lets
// a directory be opened for reading, where it then fails every read and reports an absurd
// length, and opening a FIFO can wait forever for the other end.
std::FILE* open_file(const std::string& path, const char* mode);

// An open file that closes itself.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A file-name buffer of a dialog: its text is the name proposed to the chooser, and the
// chosen path replaces it only when it fits (shorter than capacity, like a C buffer).
struct FileName {
    std::string text;
    std::size_t capacity;
};

struct FileFilter {
    std::string description;  // "Text files  (*.TXT)"
    std::string pattern;      // "*.txt"
    friend bool operator==(const FileFilter&, const FileFilter&) = default;
};

// Filter lists in their double-NUL form: description NUL pattern NUL ... NUL.
inline constexpr std::string_view kTextFilter{"Text files  (*.TXT)\0*.txt\0All files   (*.*)\0*.*\0\0", 49};
// The filter-list buffer's size; a list and its closing NUL must fit.
inline constexpr std::size_t kFilterListCapacity = 260;
// Splits a double-NUL list into pairs; a trailing description without a pattern is dropped.
std::vector<FileFilter> parse_filter_list(std::string_view list);
// Bytes the list takes with its closing NUL.
std::size_t filter_list_size(std::string_view list);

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
    std::size_t capacity = 260;
};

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
