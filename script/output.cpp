#include "script/output.h"

#include "platform/console_stream.h"

namespace script {
namespace {

// What a gathered output holds before it writes: one system call for many commands' text.
constexpr std::size_t kGatheredText = 4096;

}  // namespace

StreamOutput::StreamOutput(std::FILE* stream, OutputPace pace) : stream_(stream), pace_(pace) {
    if (pace_ == OutputPace::Gathered) gathered_.reserve(2 * kGatheredText);
}

StreamOutput::~StreamOutput() { flush(); }

void StreamOutput::write(std::string_view text) {
    if (gathered_.empty()) {
        platform::write_at_once(stream_, text);
        return;
    }
    gathered_.append(text);
    flush();
}

void StreamOutput::write_soon(std::string_view text) {
    if (pace_ == OutputPace::Live) {
        write(text);
        return;
    }
    gathered_.append(text);
    if (gathered_.size() >= kGatheredText) flush();
}

void StreamOutput::flush() {
    if (gathered_.empty()) return;
    platform::write_at_once(stream_, gathered_);
    gathered_.clear();
}

}  // namespace script
