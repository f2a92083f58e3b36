#include "platform/result.h"

#include <winsock2.h>
#include <windows.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace platform {

// Socket calls report through WSAGetLastError, file calls through GetLastError (the same
// slot on Windows) and the C runtime through errno.
std::string last_system_error_text() {
    const DWORD code = static_cast<DWORD>(WSAGetLastError());
    if (code == 0) {
        const int c_error = errno;
        return c_error == 0 ? std::string() : std::string(std::strerror(c_error));
    }
    std::array<char, 512> text{};
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                  text.data(), static_cast<DWORD>(text.size()), nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == '.')) --length;
    if (length == 0) return "error " + std::to_string(code);
    return std::string(text.data(), length);
}

}  // namespace platform
