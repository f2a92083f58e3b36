#include "netreader/console.h"

#include <array>
#include <cstdarg>
#include <string>

namespace netreader {

void console_print(Console& console, const char* format, ...) {
    std::lock_guard lock(console.lock());
    // Every fixed message fits; a longer text is formatted again at its own length.
    std::array<char, 512> text;
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    int needed = std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    if (needed < 0) {
        va_end(again);
        return;
    }
    auto length = static_cast<std::size_t>(needed);
    if (length < text.size()) {
        std::fwrite(text.data(), 1, length, console.output());
    } else {
        // Long texts (a 258-byte reply dump, an echoed script line) are written whole.
        std::string whole(length + 1, '\0');
        std::vsnprintf(whole.data(), whole.size(), format, again);
        std::fwrite(whole.data(), 1, length, console.output());
    }
    va_end(again);
    std::fflush(console.output());
}

void console_write(Console& console, std::string_view text) {
    std::lock_guard lock(console.lock());
    console_write_direct(console, text);
}

void console_write_direct(Console& console, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), console.output());
    std::fflush(console.output());
}

}  // namespace netreader
