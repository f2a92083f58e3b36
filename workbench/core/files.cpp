#include "workbench/core/files.h"

#include <filesystem>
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

}  // namespace workbench
