#pragma once
// A private folder for one test's files, removed with everything in it.
#include <filesystem>
#include <fstream>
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

    // Writes content (bytes as they are) to the file name in the folder; returns its path.
    std::string write(const std::string& name, std::string_view content) const {
        std::string file = (path_ / name).string();
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

private:
    static constexpr int kAttempts = 100;
    std::filesystem::path path_;
};

}  // namespace testsupport
