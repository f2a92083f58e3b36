#include "capture/capture_file.h"

#include "iso7816/status_words.h"
#include "platform/socket.h"

namespace capture {
namespace {

constexpr std::string_view kAtrInfo = "answer to reset";

FileNaming capture_naming() { return {"capture", "capturing"}; }

}  // namespace

std::string reply_info(std::span<const std::uint8_t> reply) { return iso7816::reply_meaning(reply); }

platform::Result<std::unique_ptr<CaptureFile>> CaptureFile::open(const std::string& path) {
    auto capture = reserve(path);
    if (!capture) return capture;
    if (auto begun = capture.value()->begin(); !begun) return begun.failure();
    return capture;
}

platform::Result<std::unique_ptr<CaptureFile>> CaptureFile::reserve(const std::string& path) {
    // Ignores SIGPIPE (as for sockets): a FIFO whose reader went away then fails a write
    // instead of ending the process.
    platform::start_network();
    auto file = FlushedFile::reserve(path, capture_naming());
    if (!file) return file.failure();
    return std::unique_ptr<CaptureFile>(new CaptureFile(std::move(file.value())));
}

platform::Result<std::unique_ptr<CaptureFile>> CaptureFile::adopt(std::FILE* file, const std::string& path) {
    platform::start_network();
    std::unique_ptr<CaptureFile> capture(new CaptureFile(FlushedFile::adopt(file, path, capture_naming())));
    if (auto begun = capture->begin(); !begun) return begun.failure();
    return capture;
}

platform::Status CaptureFile::begin() {
    std::lock_guard lock(mutex_);
    return begin_locked();
}

platform::Status CaptureFile::begin_locked() {
    if (file_->begun()) return platform::success();
    return file_->begin(file_header());
}

platform::Status CaptureFile::power_up(Clock::time_point time, std::span<const std::uint8_t> atr) {
    std::lock_guard lock(mutex_);
    if (auto begun = begin_locked(); !begun) return begun;
    buffer_.clear();
    append_packet_block(buffer_, time, Direction::Reply, atr, kAtrInfo);
    return file_->write(buffer_);
}

platform::Status CaptureFile::exchange(Clock::time_point time, std::span<const std::uint8_t> command,
                                       std::span<const std::uint8_t> reply) {
    const std::string info = reply_info(reply);
    std::lock_guard lock(mutex_);
    if (auto begun = begin_locked(); !begun) return begun;
    buffer_.clear();
    append_packet_block(buffer_, time, Direction::Command, command, {});
    append_packet_block(buffer_, time, Direction::Reply, reply, info);
    return file_->write(buffer_);
}

}  // namespace capture
