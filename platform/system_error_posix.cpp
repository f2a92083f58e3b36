#include "platform/result.h"

#include <cerrno>
#include <cstring>

namespace platform {

std::string last_system_error_text() {
    const int code = errno;
    if (code == 0) return {};
    return std::strerror(code);
}

}  // namespace platform
