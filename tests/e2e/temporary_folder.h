/*
 * Has mkdtemp create a uniquely named directory under the system's temporary path and deletes it
 * recursively on destruction. If creation fails, the running test is marked failed and path()
 * stays empty.
 */
#pragma once
// A private working folder for one end-to-end test, removed with everything in it.
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <gtest/gtest.h>
#include <stdlib.h>

namespace testsupport {

class TemporaryFolder {
public:
    explicit TemporaryFolder(std::string_view prefix) {
        // mkdtemp overwrites the six X's in place, so the pattern must be writable and holds the
        // real name afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "cannot make a temporary folder";
            return;
        }
        path_ = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        // Empty after a failed creation, when there is nothing to delete. A failed removal goes
        // into the error code instead of throwing from the destructor.
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace testsupport
