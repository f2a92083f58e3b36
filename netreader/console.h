#pragma once
// The network reader's console: serialised output shared by every thread, and the small
// routines that turn hexadecimal text into APDU bytes and bytes back into text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <span>
#include <string_view>

namespace netreader {

// Console output of the whole program. The lock is the innermost of the program: a
// thread holding the card-link lock or a server slot's lock may print, never the reverse.
class Console {
public:
    explicit Console(std::FILE* output = stdout) : output_(output) {}
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    std::FILE* output() const { return output_; }
    std::mutex& lock() { return lock_; }

private:
    std::FILE* output_;
    std::mutex lock_;
};

// Formats like printf and writes the whole text in one piece under the console lock,
// then flushes, so that output shows at once through a pipe. Callable from any thread.
void console_print(Console& console, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Writes text in one piece under the console lock, then flushes: for text already
// gathered, such as everything one script command prints.
void console_write(Console& console, std::string_view text);

// Writes text straight to the console's output without the lock (the shutdown lines and
// the reader protocol trace), then flushes.
void console_write_direct(Console& console, std::string_view text);

// True for 0-9, A-F and a-f; false for everything else, characters above 127 included.
bool is_hex_digit(int c);

// Reads successive hex digits of a NUL-terminated text as pairs into out, ignoring every
// other character; a last digit without a partner is dropped. out may be text itself.
// Returns the number of bytes stored; out needs room for half the text's length.
std::size_t parse_hex_pairs(const char* text, std::uint8_t* out);

// Writes "%02X " per byte, "\r\n  " before every sixteenth after the first, and a NUL.
// Never writes past text: a dump too long for it ends after the last whole byte group
// that fits (hex_dump_capacity gives the room for all). Returns the number of
// characters written (without the NUL); nothing at all when text is empty.
std::size_t hex_dump(std::span<const std::uint8_t> bytes, std::span<char> text);
// The capacity hex_dump needs for count bytes, terminator included.
constexpr std::size_t hex_dump_capacity(std::size_t count) {
    return count * 3 + (count > 0 ? (count - 1) / 16 * 4 : 0) + 1;
}

// The answer to reset: the network reader holds none, so count is always 0.
const std::uint8_t* reader_atr(int& count);

}  // namespace netreader
