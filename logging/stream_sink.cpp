#include "logging/stream_sink.h"

#include "logging/time_of_day.h"

#include <cerrno>
#include <chrono>
#include <cstring>

namespace logging {

StreamSink::StreamSink(std::FILE* stream, StreamFormat format) : StreamSink(stream, std::move(format), false) {}

StreamSink::StreamSink(std::FILE* stream, StreamFormat format, bool owned)
    : stream_(stream), format_(std::move(format)), owned_(owned) {}

StreamSink::~StreamSink() {
    if (owned_) std::fclose(stream_);
}

platform::Result<std::shared_ptr<StreamSink>> StreamSink::open_file(const std::string& path, StreamFormat format) {
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr) return platform::Failure{"cannot open the log " + path, std::strerror(errno)};
    return std::shared_ptr<StreamSink>(new StreamSink(file, std::move(format), true));
}

void StreamSink::write(Level level, std::string_view line) {
    if (!format_.levels.contains(level)) return;
    std::string text;
    if (format_.stamp == Stamp::TimeOfDay) text = format_time_of_day(std::chrono::system_clock::now()) + " ";
    text += format_.lead;
    text += line;
    text += '\n';
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stream_);
    std::fflush(stream_);
}

}  // namespace logging
