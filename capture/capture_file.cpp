#include "capture/capture_file.h"

#include "platform/socket.h"
#include "iso7816/status_words.h"

namespace capture {
namespace {

constexpr std::string_view kAtrInfo = "answer to reset";

}  // namespace

std::string reply_info(std::span<const std::uint8_t> reply) { return iso7816::reply_meaning(reply); }

platform::Result<std::unique_ptr<CaptureFile>> CaptureFile::open(const std::string& path) {
    // Ignores SIGPIPE (as for sockets): a FIFO whose reader went away then fails a write
    // instead of ending the process.
    platform::start_network();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return platform::system_failure("cannot write the capture " + path);
    return adopt(file, path);
}

platform::Result<std::unique_ptr<CaptureFile>> CaptureFile::adopt(std::FILE* file, const std::string& path) {
    platform::start_network();
    std::unique_ptr<CaptureFile> capture(new CaptureFile(file, path));
    if (auto written = capture->write(file_header()); !written) return written.failure();
    return capture;
}

CaptureFile::~CaptureFile() { std::fclose(file_); }

platform::Status CaptureFile::power_up(Clock::time_point time, std::span<const std::uint8_t> atr) {
    return write(packet_block(time, Direction::Reply, atr, kAtrInfo));
}

platform::Status CaptureFile::exchange(Clock::time_point time, std::span<const std::uint8_t> command,
                                       std::span<const std::uint8_t> reply) {
    Bytes blocks = packet_block(time, Direction::Command, command, {});
    const Bytes second = packet_block(time, Direction::Reply, reply, reply_info(reply));
    blocks.insert(blocks.end(), second.begin(), second.end());
    return write(blocks);
}

platform::Status CaptureFile::write(const Bytes& blocks) {
    std::lock_guard lock(mutex_);
    if (failed_) return platform::success();  // told already
    if (std::fwrite(blocks.data(), 1, blocks.size(), file_) == blocks.size() && std::fflush(file_) == 0)
        return platform::success();
    failed_ = true;
    return platform::system_failure("cannot write the capture " + path_ + " (capturing stops)");
}

}  // namespace capture
