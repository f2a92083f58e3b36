#include "emulator/memory_file.h"

#include <windows.h>

#include <algorithm>
#include <filesystem>

namespace emulator {
namespace {

class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    ~FileHandle() { close(); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    // Closing can report a late write error, so a save checks it.
    bool close() {
        if (handle_ == INVALID_HANDLE_VALUE) return true;
        BOOL closed = ::CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        return closed != FALSE;
    }

private:
    HANDLE handle_;
};

// The path as Windows' wide-character calls take it; a narrow path is in the process's
// code page, as the command line gives it.
std::wstring wide(const std::string& path) { return std::filesystem::path(path).wstring(); }

std::string system_message(DWORD error) {
    char* text = nullptr;
    const DWORD length =
        ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 ? std::string(text, length) : "error " + std::to_string(error);
    if (text) ::LocalFree(text);
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    return message;
}

std::string describe(const std::string& what, const std::string& path, DWORD error = ::GetLastError()) {
    return what + " " + path + ": " + system_message(error);
}

bool write_all(HANDLE file, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), MAXDWORD));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
        bytes = bytes.subspan(written);
    }
    return true;
}

// The same rule as on every system: only an empty file or one of exactly the card's size.
bool acceptable_size(std::uintmax_t size, std::size_t capacity) { return size == 0 || size == capacity; }

LoadResult wrong_size(const std::string& path, std::uintmax_t size, std::size_t capacity) {
    return LoadFailure{LoadProblem::WrongSize, path + " holds " + std::to_string(size) +
                                                   " bytes; a memory file is empty or holds exactly " +
                                                   std::to_string(capacity) + " bytes"};
}

LoadResult too_large(const std::string& path, std::uintmax_t size, std::size_t limit) {
    return LoadFailure{LoadProblem::WrongSize, path + " holds " + std::to_string(size) + " bytes, more than the " +
                                                   std::to_string(limit) + " allowed"};
}

// Only sizes the rule allows are read: exactly a memory file's, or at most a state file's.
struct SizeRule {
    std::size_t limit = 0;
    bool exact = true;  // empty or exactly limit; otherwise anything up to limit
    bool allows(std::uintmax_t size) const { return exact ? acceptable_size(size, limit) : size <= limit; }
};

LoadResult load_file(const std::string& path, SizeRule rule) {
    auto size_refused = [&](std::uintmax_t size) {
        return rule.exact ? wrong_size(path, size, rule.limit) : too_large(path, size, rule.limit);
    };
    FileHandle file(::CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        const DWORD error = ::GetLastError();
        const LoadProblem problem = (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
                                        ? LoadProblem::Missing
                                        : LoadProblem::Unreadable;
        return LoadFailure{problem, describe("cannot open", path, error)};
    }
    LARGE_INTEGER size{};
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
        return LoadFailure{LoadProblem::NotAFile, path + " is not a regular file"};
    }
    if (!::GetFileSizeEx(file.get(), &size)) {
        return LoadFailure{LoadProblem::Unreadable, describe("cannot read", path)};
    }
    if (!rule.allows(static_cast<std::uintmax_t>(size.QuadPart)))
        return size_refused(static_cast<std::uintmax_t>(size.QuadPart));
    // Read up to one byte more than fits, in case the file grew since its size was taken.
    Bytes bytes(rule.limit + 1);
    std::size_t total = 0;
    while (total < bytes.size()) {
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - total, MAXDWORD));
        if (!::ReadFile(file.get(), bytes.data() + total, want, &got, nullptr)) {
            return LoadFailure{LoadProblem::Unreadable, describe("cannot read", path)};
        }
        if (got == 0) break;
        total += got;
    }
    if (!rule.allows(total)) return size_refused(total);
    bytes.resize(total);
    return bytes;
}

}  // namespace

LoadResult load_memory_file(const std::string& path, std::size_t capacity) { return load_file(path, {capacity, true}); }

LoadResult load_bounded_file(const std::string& path, std::size_t max_size) {
    return load_file(path, {max_size, false});
}

std::string temporary_path_for(const std::string& path) { return path + ".tmp"; }

// A new file takes the rights its folder gives (its owner's, in the user's own folders), so
// FileAccess::OwnerOnly asks nothing more here.
platform::Status save_memory_file(const std::string& path, std::span<const std::uint8_t> bytes, FileAccess /*access*/) {
    const std::string temporary = temporary_path_for(path);
    const std::wstring wide_temporary = wide(temporary);
    auto fail = [&](const std::string& what, const std::string& about) {
        const platform::Failure failure = platform::failure(describe(what, about));
        ::DeleteFileW(wide_temporary.c_str());
        return failure;
    };
    {
        // A leftover (or a link planted at the name) is removed, not written through: the
        // file is then created new.
        ::DeleteFileW(wide_temporary.c_str());
        FileHandle file(::CreateFileW(wide_temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) {
            // A missing folder is told under the file's own name, which the user gave.
            const DWORD code = ::GetLastError();
            // Nothing of ours to remove.
            return platform::failure(describe("cannot create", code == ERROR_PATH_NOT_FOUND ? path : temporary, code));
        }
        if (!write_all(file.get(), bytes)) return fail("cannot write", temporary);
        if (!::FlushFileBuffers(file.get())) return fail("cannot flush", temporary);
        if (!file.close()) return fail("cannot close", temporary);
    }
    // Write-through: the call returns once the rename is on disk.
    if (!::MoveFileExW(wide_temporary.c_str(), wide(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail("cannot replace", path);
    return platform::success();
}

}  // namespace emulator
