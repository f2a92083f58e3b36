// Memory file rules that only POSIX systems can show: FIFOs and devices, permission bits
// and symbolic links.
#include "tests/emulator/memory_file_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

namespace emulator {
namespace {

// Anything but a regular file is refused before it is read: a FIFO would wait for a writer.
TEST_F(MemoryFileTest, OnlyARegularFileLoads) {
    const std::string fifo = (folder_ / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {folder_.string(), fifo, std::string("/dev/null")}) {
        LoadResult loaded = load_memory_file(path, 16);
        ASSERT_FALSE(loaded) << path;
        EXPECT_EQ(loaded.failure().problem, LoadProblem::NotAFile) << path;
        EXPECT_EQ(loaded.failure().message, path + " is not a regular file");
    }
}

// A save replaces the file a link leads to, beside it, and keeps the link and the file's
// permissions.
TEST_F(MemoryFileTest, SaveKeepsTheModeAndALinkStaysALink) {
    const fs::path elsewhere = folder_ / "elsewhere";
    fs::create_directory(elsewhere);
    const std::string target = (elsewhere / "card.bin").string();
    write_file(target, Bytes(8, 0x11));
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink(fs::path("elsewhere") / "card.bin", path_);
    // A temporary file beside the link could not be made: the save must not need one.
    fs::create_directory(path_ + ".tmp");

    EXPECT_EQ(temporary_path_for(path_), target + ".tmp");
    auto saved = save_memory_file(path_, Bytes(8, 0x22));
    ASSERT_TRUE(saved) << saved.failure().message();
    EXPECT_TRUE(fs::is_symlink(path_));
    EXPECT_EQ(fs::read_symlink(path_), fs::path("elsewhere") / "card.bin");
    EXPECT_EQ(read_file(target), Bytes(8, 0x22));
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_FALSE(fs::exists(target + ".tmp"));
    EXPECT_EQ(load_memory_file(path_, 8).value(), Bytes(8, 0x22));
}

}  // namespace
}  // namespace emulator
