#include "emulator/memory_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cardemu {
namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closing can report a late write error, so a save checks it.
    bool close() {
        if (fd_ < 0) return true;
        int result = ::close(fd_);
        fd_ = -1;
        return result == 0;
    }

private:
    int fd_;
};

std::string describe(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

std::string folder_of(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

LoadResult load_memory_file(const std::string& path, std::size_t capacity) {
    LoadResult result;
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        result.status = errno == ENOENT ? LoadStatus::Missing : LoadStatus::Unreadable;
        result.error = describe("cannot open", path);
        return result;
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        result.status = LoadStatus::Unreadable;
        result.error = "cannot read " + path + ": not a regular file";
        return result;
    }
    if (static_cast<std::uintmax_t>(info.st_size) > capacity) {
        result.status = LoadStatus::TooLarge;
        result.error = path + " holds " + std::to_string(info.st_size) + " bytes, more than the card memory of " +
                       std::to_string(capacity) + " bytes";
        return result;
    }
    // Read up to one byte more than fits, in case the file grew since fstat.
    Bytes bytes(capacity + 1);
    std::size_t total = 0;
    while (total < bytes.size()) {
        ssize_t got = ::read(file.get(), bytes.data() + total, bytes.size() - total);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            result.status = LoadStatus::Unreadable;
            result.error = describe("cannot read", path);
            return result;
        }
        if (got == 0) break;
        total += static_cast<std::size_t>(got);
    }
    if (total > capacity) {
        result.status = LoadStatus::TooLarge;
        result.error = path + " is larger than the card memory of " + std::to_string(capacity) + " bytes";
        return result;
    }
    bytes.resize(total);
    result.status = LoadStatus::Loaded;
    result.bytes = std::move(bytes);
    return result;
}

std::string temporary_path_for(const std::string& path) { return path + ".tmp"; }

bool save_memory_file(const std::string& path, std::span<const std::uint8_t> bytes, std::string* error) {
    const std::string temporary = temporary_path_for(path);
    auto fail = [&](const std::string& what, const std::string& about) {
        if (error) *error = describe(what, about);
        ::unlink(temporary.c_str());
        return false;
    };
    {
        // O_NOFOLLOW: a link planted at the temporary name must not redirect the write.
        FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (!file.valid()) {
            if (error) *error = describe("cannot create", temporary);
            return false;  // nothing of ours to remove
        }
        if (!write_all(file.get(), bytes)) return fail("cannot write", temporary);
        if (::fsync(file.get()) != 0) return fail("cannot flush", temporary);
        if (!file.close()) return fail("cannot close", temporary);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) return fail("cannot replace", path);
    // Make the rename itself durable; a folder that cannot be flushed does not undo it.
    FileDescriptor folder(::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid()) ::fsync(folder.get());
    return true;
}

}  // namespace cardemu
