#pragma once
// Where a script run's text goes: each write is one piece, shown at once and never split.

#include <cstdio>
#include <string_view>

namespace script {

class Output {
public:
    virtual ~Output() = default;
    // Writes the whole text in one piece, at once (nothing stays buffered).
    virtual void write(std::string_view text) = 0;
};

// A C stream as an Output, for a program that prints from one thread (cardscript).
class StreamOutput final : public Output {
public:
    explicit StreamOutput(std::FILE* stream) : stream_(stream) {}
    void write(std::string_view text) override;

private:
    std::FILE* stream_;
};

}  // namespace script
