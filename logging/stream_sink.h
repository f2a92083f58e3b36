#pragma once
// A sink that writes lines to a stdio stream (standard output or error) or to a file of its
// own: each line with its line end in one write, flushed at once, so lines of several threads
// never mix and a reader of the stream sees each line as soon as it is written.

#include "logging/level.h"
#include "logging/sink.h"
#include "platform/result.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace logging {

// Whether a line starts with the time of day ("05:31:02.123 ") when it is written.
enum class Stamp { None, TimeOfDay };

struct StreamFormat {
    LevelRange levels = up_to(Level::Info);
    Stamp stamp = Stamp::None;
    std::string lead;  // put before each line, after the stamp: "cardemu: "
};

class StreamSink : public Sink {
public:
    // Writes to a stream the sink does not own (stdout, stderr).
    StreamSink(std::FILE* stream, StreamFormat format);
    ~StreamSink() override;
    StreamSink(const StreamSink&) = delete;
    StreamSink& operator=(const StreamSink&) = delete;

    // A sink appending to the file at path (created when missing), or why it cannot be opened.
    static platform::Result<std::shared_ptr<StreamSink>> open_file(const std::string& path, StreamFormat format);

    void write(Level level, std::string_view line) override;

private:
    StreamSink(std::FILE* stream, StreamFormat format, bool owned);

    std::mutex mutex_;
    std::FILE* stream_;
    StreamFormat format_;
    bool owned_;
};

}  // namespace logging
