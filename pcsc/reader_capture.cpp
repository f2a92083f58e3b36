#include "pcsc/reader_capture.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace pcsc {

platform::Result<std::unique_ptr<capture::CaptureFile>> open_reader_capture(const std::string& path) {
    constexpr mode_t kFileMode = 0644;
    // O_NONBLOCK: opening a FIFO for writing then fails (ENXIO) when no one reads it, where a
    // blocking open would wait inside pcscd for as long as no one does.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, kFileMode);
    if (fd < 0) {
        if (errno == ENXIO)
            return platform::Failure{"cannot write the capture " + path + ": no one reads the FIFO", {}};
        return platform::system_failure("cannot write the capture " + path);
    }
    // Writes then wait as for any file: a reader that stops reading is the one who asked.
    const int flags = ::fcntl(fd, F_GETFL);
    std::FILE* file = flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0 ? nullptr : ::fdopen(fd, "wb");
    if (file == nullptr) {
        auto failure = platform::system_failure("cannot write the capture " + path);
        ::close(fd);
        return failure;
    }
    return capture::CaptureFile::adopt(file, path);
}

}  // namespace pcsc
