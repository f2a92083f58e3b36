#pragma once
// The files the dialogs open: how they are opened, closed and measured.

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace workbench {

// Length in bytes of an open file; its position is the same afterwards. -1 on failure.
long file_length(std::FILE* file);

// std::fopen, except that a directory, a FIFO or a socket is refused (nullptr): POSIX lets
// a directory be opened for reading, where it then fails every read and reports an absurd
// length, and opening a FIFO can wait forever for the other end.
std::FILE* open_file(const std::string& path, const char* mode);

// Writes `bytes` as the whole of the file at `path` (created or emptied). Fails with the
// system's reason when it cannot be opened, written or closed whole.
platform::Status save_file(const std::string& path, std::string_view bytes);

// An open file that closes itself.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace workbench
