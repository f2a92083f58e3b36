#pragma once
// A pcapng capture being written: the ATR at each power-up, then each exchange as a command
// record and a reply record, the reply's status word named in Wireshark's info column.
// Each exchange goes to the system in one write as it is written, so a capture on a FIFO
// can be watched live (wireshark -k -i FIFO) and a killed program's capture ends with its
// last whole record. Safe to call from several threads: records are written one at a time,
// from one buffer kept for all of them.

#include "capture/flushed_file.h"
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
    // Creates (or empties) path and writes the file header. Opening a FIFO waits until
    // something reads it.
    static platform::Result<std::unique_ptr<CaptureFile>> open(const std::string& path);
    // Opens path and changes nothing until begin() (FlushedFile::reserve): a program that
    // cannot start after all leaves no file behind, and an existing one as it was.
    static platform::Result<std::unique_ptr<CaptureFile>> reserve(const std::string& path);
    // Takes over a stream opened elsewhere (closed with the capture) and writes the header;
    // path names it in messages.
    static platform::Result<std::unique_ptr<CaptureFile>> adopt(std::FILE* file, const std::string& path);
    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;

    // After reserve(): empties the file and writes the header. Called again, it does nothing.
    platform::Status begin();

    // A failure is told once; the capture then stops and the program goes on without it
    // (a FIFO whose reader went away, a full disk).
    platform::Status power_up(Clock::time_point time, std::span<const std::uint8_t> atr);
    platform::Status exchange(Clock::time_point time, std::span<const std::uint8_t> command,
                              std::span<const std::uint8_t> reply);

    const std::string& path() const { return file_->path(); }

private:
    explicit CaptureFile(std::unique_ptr<FlushedFile> file) : file_(std::move(file)) {}
    platform::Status begin_locked();

    std::mutex mutex_;  // guards what follows
    std::unique_ptr<FlushedFile> file_;
    Bytes buffer_;  // the records being written, kept for the next ones
};

// The info column's text for a reply: its status word's meaning ("success", "wrong length").
std::string reply_info(std::span<const std::uint8_t> reply);

}  // namespace capture
