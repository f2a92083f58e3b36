#include "workbench/core/file_filters.h"

namespace workbench {

std::vector<FileFilter> parse_filter_list(std::string_view list) {
    std::vector<FileFilter> filters;
    std::size_t at = 0;
    auto next = [&]() -> std::string_view {
        if (at >= list.size()) return {};
        std::size_t end = list.find('\0', at);
        if (end == std::string_view::npos) end = list.size();
        std::string_view item = list.substr(at, end - at);
        at = end + 1;
        return item;
    };
    for (;;) {
        std::string_view description = next();
        if (description.empty()) break;
        std::string_view pattern = next();
        if (pattern.empty()) break;
        filters.push_back({std::string(description), std::string(pattern)});
    }
    return filters;
}

std::size_t filter_list_size(std::string_view list) {
    std::size_t at = 0;
    while (at < list.size() && list[at] != '\0') {
        std::size_t end = list.find('\0', at);
        if (end == std::string_view::npos) return list.size() + 2;  // unterminated: NUL and closing NUL
        at = end + 1;
    }
    return at + 1;
}

}  // namespace workbench
