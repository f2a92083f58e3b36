#pragma once
// The network reader's console: serialised output shared by every thread.

#include "script/output.h"

#include <cstdio>
#include <mutex>
#include <string_view>

namespace netreader {

// Console output of the whole program. The lock is the innermost of the program: a
// thread holding the card-link lock or a server slot's lock may print, never the reverse.
class Console final : public script::Output {
public:
    explicit Console(std::FILE* output = stdout) : output_(output) {}
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    std::FILE* output() const { return output_; }
    std::mutex& lock() { return lock_; }
    // A script run's text, as console_write writes it.
    void write(std::string_view text) override;

private:
    std::FILE* output_;
    std::mutex lock_;
};

// Formats like printf and writes the whole text in one piece under the console lock, at
// once (nothing stays buffered), so that output shows at once through a pipe. Callable
// from any thread.
void console_print(Console& console, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Writes text in one piece under the console lock, at once: for text already gathered,
// such as everything one script command prints.
void console_write(Console& console, std::string_view text);

// Writes text to the console's output at once without the lock (the shutdown lines and
// the reader protocol trace).
void console_write_direct(Console& console, std::string_view text);

}  // namespace netreader
