#pragma once
// A pcapng capture being written: the ATR at each power-up, then each exchange as a command
// record and a reply record, the reply's status word named in Wireshark's info column.
// Every record is flushed as it is written, so a capture on a FIFO can be watched live
// (wireshark -k -i FIFO) and a killed program's capture ends with its last whole record.
// Safe to call from several threads: records are written one at a time.

#include "capture/pcapng_blocks.h"
#include "platform/result.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <span>
#include <string>

namespace capture {

class CaptureFile {
public:
    // Creates (or truncates) path and writes the file header. Opening a FIFO waits until
    // something reads it.
    static platform::Result<std::unique_ptr<CaptureFile>> open(const std::string& path);
    // The same on a stream opened elsewhere (taken over, closed with the capture); path
    // names it in messages.
    static platform::Result<std::unique_ptr<CaptureFile>> adopt(std::FILE* file, const std::string& path);
    ~CaptureFile();
    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;

    // A failure is told once; the capture then stops and the program goes on without it
    // (a FIFO whose reader went away, a full disk).
    platform::Status power_up(Clock::time_point time, std::span<const std::uint8_t> atr);
    platform::Status exchange(Clock::time_point time, std::span<const std::uint8_t> command,
                              std::span<const std::uint8_t> reply);

    const std::string& path() const { return path_; }

private:
    CaptureFile(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}
    platform::Status write(const Bytes& blocks);

    std::mutex mutex_;
    std::FILE* file_;
    std::string path_;
    bool failed_ = false;
};

// The info column's text for a reply: its status word's meaning ("success", "wrong length").
std::string reply_info(std::span<const std::uint8_t> reply);

}  // namespace capture
