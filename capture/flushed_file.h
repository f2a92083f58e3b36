#pragma once
// A file written one whole record at a time, each record handed to the system in one write
// as it comes (the stream keeps no buffer of its own): a program killed at any moment leaves
// a file that ends with its last whole record, and a FIFO's reader sees each record at once.
// It is opened in two steps, so that a program that cannot start after all leaves no file
// behind, and an existing file as it was. Not synchronised: its owner serialises the calls.

#include "platform/result.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace capture {

// How messages name the file and what stops with it: {"capture", "capturing"}.
struct FileNaming {
    std::string noun;
    std::string activity;
};

class FlushedFile {
public:
    // Opens path for writing and changes nothing yet; opening a FIFO waits until something
    // reads it.
    static platform::Result<std::unique_ptr<FlushedFile>> reserve(const std::string& path, FileNaming naming);
    // The same on a stream opened elsewhere (taken over, closed with the file).
    static std::unique_ptr<FlushedFile> adopt(std::FILE* file, const std::string& path, FileNaming naming);
    // Closes the file and, when reserve() made it and begin() never came, removes it again.
    ~FlushedFile();
    FlushedFile(const FlushedFile&) = delete;
    FlushedFile& operator=(const FlushedFile&) = delete;

    // Empties a regular file (a FIFO or a device has nothing to empty) and writes header.
    platform::Status begin(std::span<const std::uint8_t> header);
    platform::Status begin(std::string_view header);
    bool begun() const { return begun_; }

    // Writes one record; a failure is told once ("cannot write the capture FILE (capturing
    // stops)"), after which nothing more is written and every call succeeds.
    platform::Status write(std::span<const std::uint8_t> record) { return write(record.data(), record.size()); }
    platform::Status write(std::string_view record) { return write(record.data(), record.size()); }

    const std::string& path() const { return path_; }

private:
    FlushedFile(std::FILE* file, std::string path, FileNaming naming, bool created);
    platform::Status write(const void* record, std::size_t size);
    platform::Status reopen_empty();
    platform::Status fail();

    std::FILE* file_;
    std::string path_;
    FileNaming naming_;
    bool created_;  // by reserve(): removed again when never begun
    bool begun_ = false;
    bool failed_ = false;
};

}  // namespace capture
