#include "console.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace platform {

void use_binary_console() {
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    // Typed input keeps text mode, so that Ctrl+Z then Enter ends it as Ctrl+D does on
    // Linux (the line ends it turns into "\n" read the same); piped or redirected input
    // passes its bytes unchanged.
    if (!::_isatty(::_fileno(stdin))) ::_setmode(::_fileno(stdin), _O_BINARY);
}

}  // namespace platform
