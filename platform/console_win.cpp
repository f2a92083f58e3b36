#include "console.h"

#include <cstdio>
#include <initializer_list>
#include <fcntl.h>
#include <io.h>

namespace platform {

void use_binary_console() {
    for (std::FILE* stream : {stdin, stdout, stderr}) ::_setmode(::_fileno(stream), _O_BINARY);
}

}  // namespace platform
