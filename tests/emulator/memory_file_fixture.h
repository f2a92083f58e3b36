#pragma once
// A private folder with a card.bin path in it, for the memory file tests.
#include "emulator/memory_file.h"
#include "tests/support/temporary_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace emulator {

namespace fs = std::filesystem;

class MemoryFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = temporary_.path();
        path_ = (folder_ / "card.bin").string();
    }

    static void write_file(const std::string& path, const Bytes& bytes) {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    static Bytes read_file(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    testsupport::TemporaryFolder temporary_{"cardemu-memory"};
    fs::path folder_;
    std::string path_;
};

}  // namespace emulator
