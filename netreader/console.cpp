#include "netreader/console.h"

#include "platform/console_stream.h"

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
        platform::write_at_once(console.output(), std::string_view(text.data(), length));
    } else {
        // Long texts (a 258-byte reply dump, an echoed script line) are written whole.
        std::string whole(length + 1, '\0');
        std::vsnprintf(whole.data(), whole.size(), format, again);
        platform::write_at_once(console.output(), std::string_view(whole.data(), length));
    }
    va_end(again);
}

void console_write(Console& console, std::string_view text) {
    std::lock_guard lock(console.lock());
    console_write_direct(console, text);
}

void Console::write(std::string_view text) { console_write(*this, text); }

void console_write_direct(Console& console, std::string_view text) { platform::write_at_once(console.output(), text); }

}  // namespace netreader
