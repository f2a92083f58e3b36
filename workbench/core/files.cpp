#include "workbench/core/files.h"

#include <filesystem>
#include <optional>
#include <system_error>

namespace workbench {

long file_length(std::FILE* file) {
    if (!file) return -1;
    long position = std::ftell(file);
    if (position < 0) return -1;
    if (std::fseek(file, 0, SEEK_END) != 0) return -1;
    long length = std::ftell(file);
    std::fseek(file, position, SEEK_SET);
    return length;
}

std::FILE* open_file(const std::string& path, const char* mode) {
    std::error_code error;
    switch (std::filesystem::status(path, error).type()) {
    case std::filesystem::file_type::directory:
    case std::filesystem::file_type::fifo:
    case std::filesystem::file_type::socket: return nullptr;
    default: break;
    }
    return std::fopen(path.c_str(), mode);
}

platform::Status save_file(const std::string& path, std::string_view bytes) {
    std::FILE* file = open_file(path, "wb");
    if (!file) return platform::system_failure("cannot create " + path);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    std::optional<platform::Failure> failure;
    if (!written) failure = platform::system_failure("cannot write " + path);
    if (std::fclose(file) != 0 && !failure) failure = platform::system_failure("cannot write " + path);
    if (failure) return *failure;
    return platform::success();
}

}  // namespace workbench
