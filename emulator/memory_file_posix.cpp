#include "emulator/memory_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace emulator {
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

constexpr int kMaxLinkHops = 40;       // as the system's own limit on a path's links
constexpr mode_t kNewFileMode = 0644;  // before the umask, for a file made afresh
constexpr mode_t kPermissionBits = 07777;
constexpr mode_t kOwnerOnlyMode = 0600;

std::string describe(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

std::string folder_of(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The file a chain of links at path ends at (path itself when it is no link); a relative
// link counts from the link's own folder. A link that leads nowhere still names its target.
std::string final_target(const std::string& path) {
    namespace fs = std::filesystem;
    fs::path at = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        std::error_code failed;
        if (!fs::is_symlink(fs::symlink_status(at, failed))) break;
        fs::path target = fs::read_symlink(at, failed);
        if (failed) break;
        at = target.is_absolute() ? target : at.parent_path() / target;
    }
    return at.string();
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

LoadResult refused(LoadProblem problem, std::string message) { return LoadFailure{problem, std::move(message)}; }

LoadResult wrong_size(const std::string& path, std::uintmax_t size, std::size_t capacity) {
    return refused(LoadProblem::WrongSize, path + " holds " + std::to_string(size) +
                                               " bytes; a memory file is empty or holds exactly " +
                                               std::to_string(capacity) + " bytes");
}

bool acceptable_size(std::uintmax_t size, std::size_t capacity) { return size == 0 || size == capacity; }

// Only sizes the rule allows are read: exactly a memory file's, or at most a state file's.
struct SizeRule {
    std::size_t limit = 0;
    bool exact = true;  // empty or exactly limit; otherwise anything up to limit
    bool allows(std::uintmax_t size) const { return exact ? acceptable_size(size, limit) : size <= limit; }
};

LoadResult load_file(const std::string& path, SizeRule rule);

}  // namespace

LoadResult load_memory_file(const std::string& path, std::size_t capacity) { return load_file(path, {capacity, true}); }

LoadResult load_bounded_file(const std::string& path, std::size_t max_size) {
    return load_file(path, {max_size, false});
}

namespace {

LoadResult too_large(const std::string& path, std::uintmax_t size, std::size_t limit) {
    return refused(LoadProblem::WrongSize, path + " holds " + std::to_string(size) + " bytes, more than the " +
                                               std::to_string(limit) + " allowed");
}

LoadResult load_file(const std::string& path, SizeRule rule) {
    auto size_refused = [&](std::uintmax_t size) {
        return rule.exact ? wrong_size(path, size, rule.limit) : too_large(path, size, rule.limit);
    };
    // Checked before opening: opening a FIFO for reading would wait for a writer.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return refused(errno == ENOENT ? LoadProblem::Missing : LoadProblem::Unreadable, describe("cannot open", path));
    }
    if (!S_ISREG(info.st_mode)) return refused(LoadProblem::NotAFile, path + " is not a regular file");

    // Non-blocking and checked again once open: something swapped in meanwhile cannot hang it.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file.valid()) return refused(LoadProblem::Unreadable, describe("cannot open", path));
    if (::fstat(file.get(), &info) != 0) return refused(LoadProblem::Unreadable, describe("cannot read", path));
    if (!S_ISREG(info.st_mode)) return refused(LoadProblem::NotAFile, path + " is not a regular file");
    const auto size = static_cast<std::uintmax_t>(info.st_size);
    if (!rule.allows(size)) return size_refused(size);

    // Read up to one byte more than fits, in case the file changed since fstat.
    Bytes bytes(rule.limit + 1);
    std::size_t total = 0;
    while (total < bytes.size()) {
        ssize_t got = ::read(file.get(), bytes.data() + total, bytes.size() - total);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return refused(LoadProblem::Unreadable, describe("cannot read", path));
        if (got == 0) break;
        total += static_cast<std::size_t>(got);
    }
    if (!rule.allows(total)) return size_refused(total);
    bytes.resize(total);
    return bytes;
}

}  // namespace

std::string temporary_path_for(const std::string& path) { return final_target(path) + ".tmp"; }

platform::Status save_memory_file(const std::string& path, std::span<const std::uint8_t> bytes, FileAccess access) {
    const bool owner_only = access == FileAccess::OwnerOnly;
    const std::string target = final_target(path);
    const std::string temporary = target + ".tmp";
    auto fail = [&](const std::string& what) {
        const platform::Failure failure = platform::failure(describe(what, path));
        ::unlink(temporary.c_str());
        return failure;
    };
    struct stat existing {};
    const bool replaces = ::stat(target.c_str(), &existing) == 0;
    {
        // O_NOFOLLOW: a link planted at the temporary name must not redirect the write;
        // O_NONBLOCK: nor may a FIFO planted there hold the save.
        FileDescriptor file(::open(temporary.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                                   owner_only ? kOwnerOnlyMode : kNewFileMode));
        if (!file.valid()) {
            // A missing folder is the file's own trouble; anything else is the temporary file's.
            // Nothing of ours to remove.
            return platform::failure(describe("cannot create", errno == ENOENT ? path : temporary));
        }
        // A leftover temporary file keeps its old mode through O_TRUNC, so the mode is set
        // either way before any byte is written.
        if (owner_only && ::fchmod(file.get(), kOwnerOnlyMode) != 0) return fail("cannot restrict the permissions of");
        if (!owner_only && replaces && ::fchmod(file.get(), existing.st_mode & kPermissionBits) != 0)
            return fail("cannot keep the permissions of");
        if (!write_all(file.get(), bytes)) return fail("cannot write");
        if (::fsync(file.get()) != 0) return fail("cannot flush");
        if (!file.close()) return fail("cannot close");
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) return fail("cannot replace");
    // Make the rename itself durable; a folder that cannot be flushed does not undo it.
    FileDescriptor folder(::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid()) ::fsync(folder.get());
    return platform::success();
}

}  // namespace emulator
