#include "console_stream.h"

#include <cstdio>
#include <string_view>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace platform {

void use_binary_console() {
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    // Typed input keeps text mode, so that Ctrl+Z then Enter ends it as Ctrl+D does on
    // Linux (the line ends it turns into "\n" read the same); piped or redirected input
    // passes its bytes unchanged.
    if (!::_isatty(::_fileno(stdin))) ::_setmode(::_fileno(stdin), _O_BINARY);
}

bool write_at_once(std::FILE* stream, std::string_view text) {
    // The C runtime's own write path keeps the stream's mode and its console handling.
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0;
}

// Only a regular file counts as unwatched: the C runtime takes the NUL device for a terminal.
bool may_be_read_live(std::FILE* stream) {
    const int fd = ::_fileno(stream);
    struct _stat status {};
    if (fd < 0 || ::_fstat(fd, &status) != 0) return true;
    return (status.st_mode & _S_IFMT) != _S_IFREG;
}

}  // namespace platform
