#include "workbench/core/dialog_fields.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdint>

namespace workbench {
namespace {

// field_scanf reads a field into a 200-byte buffer.
constexpr std::size_t kFieldReadLimit = 199;

bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

int field_printf(DialogFields& fields, ControlId id, const char* format, ...) {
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

int field_scanf(DialogFields& fields, ControlId id, unsigned& destination) {
    std::string text = fields.text(id);
    return scan_unsigned(std::string_view(text).substr(0, kFieldReadLimit), destination);
}

int field_scanf(DialogFields& fields, ControlId id, const char* format, ...) {
    std::string text = fields.text(id).substr(0, kFieldReadLimit);
    std::va_list args;
    va_start(args, format);
    int result = std::vsscanf(text.c_str(), format, args);
    va_end(args);
    return result;
}

}  // namespace workbench
