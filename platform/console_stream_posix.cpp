#include "console_stream.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// POSIX streams are binary already.
void use_binary_console() {}

bool write_at_once(std::FILE* stream, std::string_view text) {
    if (std::fflush(stream) != 0) return false;
    const int fd = ::fileno(stream);
    if (fd < 0) {
        // A stream with no file of its own (a memory stream) takes the text through its buffer.
        return std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0;
    }
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool may_be_read_live(std::FILE* stream) {
    const int fd = ::fileno(stream);
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0) return true;
    if (S_ISREG(status.st_mode)) return false;
    return !S_ISCHR(status.st_mode) || ::isatty(fd) == 1;
}

}  // namespace platform
