#pragma once
// Output captured in a file of a test's own: code under test writes to file(), the test
// reads text() back. A file rather than a memory buffer, so that the writer's threads and
// the test never share memory.
#include "tests/support/temporary_folder.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

namespace testsupport {

class CapturedFile {
public:
    CapturedFile() : path_(folder_.file("output.txt")), file_(std::fopen(path_.c_str(), "wb")) {
        if (file_ == nullptr) ADD_FAILURE() << "cannot make the capture file " << path_;
    }
    ~CapturedFile() {
        if (file_ != nullptr) std::fclose(file_);
    }
    CapturedFile(const CapturedFile&) = delete;
    CapturedFile& operator=(const CapturedFile&) = delete;

    std::FILE* file() const { return file_; }
    // What has reached the file so far (the writer flushes when it wants it seen).
    std::string text() const { return folder_.read("output.txt"); }
    bool wait_for(std::string_view wanted, std::chrono::milliseconds timeout = kGenerousWait) const {
        return wait_until([&] { return text().find(wanted) != std::string::npos; }, timeout);
    }

private:
    TemporaryFolder folder_{"captured-output"};
    std::string path_;
    std::FILE* file_;
};

}  // namespace testsupport
