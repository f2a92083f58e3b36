#include "workbench/core/fields.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <filesystem>
#include <system_error>

namespace workbench {
namespace {

// field_scanf reads a field into a 200-byte buffer.
constexpr std::size_t kFieldReadLimit = 199;

bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

int field_printf(DialogFields& fields, int id, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::va_list measure;
    va_copy(measure, args);
    int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<std::size_t>(length));
    }
    va_end(args);
    fields.set_text(id, text);
    return length < 0 ? 0 : length;
}

int scan_unsigned(std::string_view text, unsigned& destination) {
    text = text.substr(0, std::min(text.size(), text.find('\0')));
    std::size_t at = 0;
    while (at < text.size() && is_blank(text[at])) ++at;
    if (at == text.size()) return -1;
    bool negative = false;
    if (text[at] == '+' || text[at] == '-') {
        negative = text[at] == '-';
        ++at;
    }
    if (at == text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) return 0;
    // Like strtoul: a value beyond the range saturates, a minus sign negates modulo 2^n.
    std::uint64_t value = 0;
    bool overflow = false;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
        std::uint64_t digit = static_cast<std::uint64_t>(text[at] - '0');
        if (value > (UINT64_MAX - digit) / 10) overflow = true;
        if (!overflow) value = value * 10 + digit;
    }
    if (overflow || value > UINT32_MAX) {
        destination = UINT32_MAX;
        return 1;
    }
    std::uint32_t result = static_cast<std::uint32_t>(value);
    destination = negative ? static_cast<unsigned>(0u - result) : result;
    return 1;
}

int field_scanf(DialogFields& fields, int id, unsigned& destination) {
    std::string text = fields.text(id);
    return scan_unsigned(std::string_view(text).substr(0, kFieldReadLimit), destination);
}

int field_scanf(DialogFields& fields, int id, const char* format, ...) {
    std::string text = fields.text(id).substr(0, kFieldReadLimit);
    std::va_list args;
    va_start(args, format);
    int result = std::vsscanf(text.c_str(), format, args);
    va_end(args);
    return result;
}

long file_length(std::FILE* file) {
    if (!file) return -1;
    long position = std::ftell(file);
    if (position < 0) return -1;
    if (std::fseek(file, 0, SEEK_END) != 0) return -1;
    long length = std::ftell(file);
    std::fseek(file, position, SEEK_SET);
    return length;
}

std::FILE* open_file(const std::string& path, const char* mode) {
    std::error_code error;
    switch (std::filesystem::status(path, error).type()) {
        case std::filesystem::file_type::directory:
        case std::filesystem::file_type::fifo:
        case std::filesystem::file_type::socket: return nullptr;
        default: break;
    }
    return std::fopen(path.c_str(), mode);
}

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

void ChooserRecord::chooser_set_text_filter(const void* owner) {
    owner_ = owner;
    filters_ = parse_filter_list(kTextFilter);
}

bool ChooserRecord::chooser_set_filter_list(const void* owner, std::string_view list) {
    owner_ = owner;
    if (filter_list_size(list) > kFilterListCapacity) {
        filters_.clear();
        return false;
    }
    filters_ = parse_filter_list(list);
    return true;
}

int ChooserRecord::request(const void* owner, FileName& name, std::string_view title, ChooserMode mode) {
    owner_ = owner;
    if (!chooser_) return 0;
    ChooserRequest request;
    request.owner = owner;
    request.mode = mode;
    request.title = std::string(title);
    request.proposed_name = name.text;
    request.filters = filters_;
    request.prompt_create = mode == ChooserMode::Open;
    request.confirm_overwrite = mode == ChooserMode::Save;
    request.capacity = std::min<std::size_t>(name.capacity, 260);
    std::optional<std::string> chosen = chooser_->choose(request);
    if (!chosen || chosen->empty() || chosen->size() >= request.capacity) return 0;
    name.text = *chosen;
    return 1;
}

int ChooserRecord::chooser_open(const void* owner, FileName& name, std::string_view title) {
    return request(owner, name, title, ChooserMode::Open);
}

int ChooserRecord::chooser_save(const void* owner, FileName& name, std::string_view title) {
    return request(owner, name, title, ChooserMode::Save);
}

}  // namespace workbench
