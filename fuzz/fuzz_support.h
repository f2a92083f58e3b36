#pragma once
// Small helpers shared by the fuzz targets: reading the input as a few choices followed by
// a payload, failing loudly on a broken invariant, and handing input to code that reads
// files.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include <unistd.h>

namespace fuzzsupport {

// A broken invariant is a finding: abort, which both libFuzzer and the replayer report.
inline void check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

// The input read front to back: single bytes for the target's choices, then the rest.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : bytes_(data, size) {}
    std::uint8_t byte() {
        if (bytes_.empty()) return 0;
        std::uint8_t value = bytes_.front();
        bytes_ = bytes_.subspan(1);
        return value;
    }
    std::span<const std::uint8_t> take(std::size_t count) {
        count = count < bytes_.size() ? count : bytes_.size();
        auto taken = bytes_.first(count);
        bytes_ = bytes_.subspan(count);
        return taken;
    }
    std::span<const std::uint8_t> rest() { return take(bytes_.size()); }
    std::size_t size() const { return bytes_.size(); }

private:
    std::span<const std::uint8_t> bytes_;
};

inline std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A command line from fuzz input: each NUL-separated piece is one argument.
inline std::vector<std::string_view> nul_separated_arguments(std::string_view all) {
    std::vector<std::string_view> arguments;
    for (std::size_t at = 0; at <= all.size();) {
        const std::size_t end = std::min(all.find('\0', at), all.size());
        arguments.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    return arguments;
}

// A file of this process's own scratch folder holding exactly the given bytes.
// The folder goes when the process exits normally.
class ScratchFolder {
public:
    ScratchFolder() : path_(std::filesystem::temp_directory_path() / ("kitfuzz-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::string scratch_file(const std::string& name, std::span<const std::uint8_t> bytes) {
    static const ScratchFolder folder;
    std::string path = (folder.path() / name).string();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    check(file != nullptr, "scratch file can be written");
    if (!bytes.empty()) check(std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size(), "scratch write");
    std::fclose(file);
    return path;
}

// Output nobody reads.
inline std::FILE* null_output() {
    static std::FILE* sink = std::fopen("/dev/null", "w");
    check(sink != nullptr, "/dev/null opens");
    return sink;
}

}  // namespace fuzzsupport
