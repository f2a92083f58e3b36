#pragma once
// Where a script run's text goes: each write is one piece, shown at once and never split.

#include <cstdio>
#include <string>
#include <string_view>

namespace script {

class Output {
public:
    virtual ~Output() = default;
    // Writes the whole text in one piece, at once (nothing stays buffered).
    virtual void write(std::string_view text) = 0;
    // The same for text that may wait a while, such as each command with its reply while
    // commands follow one another: an output nobody reads as it comes may gather it, and
    // writes it before the text of any later write.
    virtual void write_soon(std::string_view text) { write(text); }
};

// How soon a StreamOutput writes the text given to write_soon.
enum class OutputPace {
    Live,      // at once: someone may be reading as it comes (a terminal, a pipe)
    Gathered,  // a few kilobytes at a time, for a stream nobody reads as it comes (a file)
};

// A C stream as an Output, for a program that prints from one thread (cardscript).
class StreamOutput final : public Output {
public:
    explicit StreamOutput(std::FILE* stream, OutputPace pace = OutputPace::Live);
    // Writes what is still gathered.
    ~StreamOutput() override;
    StreamOutput(const StreamOutput&) = delete;
    StreamOutput& operator=(const StreamOutput&) = delete;

    void write(std::string_view text) override;
    void write_soon(std::string_view text) override;
    // Writes what is gathered, at once: before the program writes to another stream that may
    // lead to the same place.
    void flush();

private:
    std::FILE* stream_;
    OutputPace pace_;
    std::string gathered_;
};

}  // namespace script
