#pragma once
// A private folder for one test's files, removed with everything in it.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

#include <gtest/gtest.h>

namespace testsupport {

class TemporaryFolder {
public:
    explicit TemporaryFolder(std::string_view prefix) {
        // A fresh random name until one is free: creating the folder is the atomic test.
        std::random_device random;
        std::error_code error;
        const auto base = std::filesystem::temp_directory_path(error);
        for (int attempt = 0; attempt < kAttempts && !error; ++attempt) {
            auto candidate = base / (std::string(prefix) + "-" + std::to_string(random()));
            if (std::filesystem::create_directory(candidate, error)) {
                std::filesystem::permissions(candidate, std::filesystem::perms::owner_all, error);
                path_ = candidate;
                return;
            }
        }
        ADD_FAILURE() << "cannot make a temporary folder: " << error.message();
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // The path of the file name in the folder.
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    // Writes content (bytes as they are) to the file name in the folder; returns its path.
    std::string write(const std::string& name, std::string_view content) const {
        std::ofstream(file(name), std::ios::binary) << content;
        return file(name);
    }
    // The bytes of the file name in the folder; empty when there is none.
    std::string read(const std::string& name) const {
        std::ifstream in(file(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    static constexpr int kAttempts = 100;
    std::filesystem::path path_;
};

}  // namespace testsupport
