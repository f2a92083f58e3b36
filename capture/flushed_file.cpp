#include "capture/flushed_file.h"

#include <filesystem>
#include <system_error>

namespace capture {
namespace {

// Without a buffer of the stream's own, each fwrite is one write to the system.
void unbuffered(std::FILE* file) { std::setvbuf(file, nullptr, _IONBF, 0); }

}  // namespace

platform::Result<std::unique_ptr<FlushedFile>> FlushedFile::reserve(const std::string& path, FileNaming naming) {
    std::error_code ignored;
    const bool existed = std::filesystem::exists(path, ignored);
    // Append: an existing file is left as it is until begin().
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr) return platform::system_failure("cannot write the " + naming.noun + " " + path);
    unbuffered(file);
    return std::unique_ptr<FlushedFile>(new FlushedFile(file, path, std::move(naming), !existed));
}

std::unique_ptr<FlushedFile> FlushedFile::adopt(std::FILE* file, const std::string& path, FileNaming naming) {
    unbuffered(file);
    return std::unique_ptr<FlushedFile>(new FlushedFile(file, path, std::move(naming), false));
}

FlushedFile::FlushedFile(std::FILE* file, std::string path, FileNaming naming, bool created)
    : file_(file), path_(std::move(path)), naming_(std::move(naming)), created_(created) {}

FlushedFile::~FlushedFile() {
    if (file_ != nullptr) std::fclose(file_);
    if (created_ && !begun_) {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
}

platform::Status FlushedFile::begin(std::span<const std::uint8_t> header) {
    if (auto emptied = reopen_empty(); !emptied) return emptied;
    return write(header);
}

platform::Status FlushedFile::begin(std::string_view header) {
    if (auto emptied = reopen_empty(); !emptied) return emptied;
    return write(header);
}

platform::Status FlushedFile::reopen_empty() {
    begun_ = true;
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(path_, ignored)) return platform::success();
    // Emptied through the stream itself (reopened from the start), not by its name.
    file_ = std::freopen(path_.c_str(), "wb", file_);
    if (file_ == nullptr) return fail();
    unbuffered(file_);
    return platform::success();
}

platform::Status FlushedFile::write(const void* record, std::size_t size) {
    if (failed_) return platform::success();  // told already
    if (std::fwrite(record, 1, size, file_) == size) return platform::success();
    return fail();
}

platform::Status FlushedFile::fail() {
    failed_ = true;
    return platform::system_failure("cannot write the " + naming_.noun + " " + path_ + " (" + naming_.activity +
                                    " stops)");
}

}  // namespace capture
