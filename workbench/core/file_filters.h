#pragma once
// The file-type filters a dialog gives its chooser, in the double-NUL list form the
// dialogs keep them in: description NUL pattern NUL ... NUL.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace workbench {

struct FileFilter {
    std::string description;  // "Text files  (*.TXT)"
    std::string pattern;      // "*.txt"
    friend bool operator==(const FileFilter&, const FileFilter&) = default;
};

// The fixed text filter of the Command and Script dialogs.
inline constexpr std::string_view kTextFilter{"Text files  (*.TXT)\0*.txt\0All files   (*.*)\0*.*\0\0", 49};
// The filter-list buffer's size; a list and its closing NUL must fit.
inline constexpr std::size_t kFilterListCapacity = 260;
// Splits a double-NUL list into pairs; a trailing description without a pattern is dropped.
std::vector<FileFilter> parse_filter_list(std::string_view list);
// Bytes the list takes with its closing NUL.
std::size_t filter_list_size(std::string_view list);

}  // namespace workbench
