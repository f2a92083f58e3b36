#include "platform/console_stream.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

struct PipeCloser {
    void operator()(std::FILE* pipe) const { ::pclose(pipe); }
};

std::string contents(std::FILE* file) {
    std::rewind(file);
    std::string text;
    std::array<char, 256> chunk;
    for (std::size_t count; (count = std::fread(chunk.data(), 1, chunk.size(), file)) > 0;)
        text.append(chunk.data(), count);
    return text;
}

// Text the stream still buffers goes out before the text written at once, and nothing
// written at once waits in the buffer.
TEST(WriteAtOnce, KeepsTheOrderOfBufferedTextAndLeavesNothingBuffered) {
    std::unique_ptr<std::FILE, FileCloser> file(std::tmpfile());
    ASSERT_TRUE(file);
    std::array<char, 4096> buffer;
    ASSERT_EQ(std::setvbuf(file.get(), buffer.data(), _IOFBF, buffer.size()), 0);

    ASSERT_GE(std::fputs("buffered ", file.get()), 0);
    EXPECT_TRUE(platform::write_at_once(file.get(), "at once\r\n"));
    EXPECT_TRUE(platform::write_at_once(file.get(), std::string(10000, 'x')));
    EXPECT_EQ(contents(file.get()), "buffered at once\r\n" + std::string(10000, 'x'));
}

// A file is read once written; a pipe may be read as the text comes.
TEST(MayBeReadLive, FalseForAFileTrueForAPipe) {
    std::unique_ptr<std::FILE, FileCloser> file(std::tmpfile());
    ASSERT_TRUE(file);
    EXPECT_FALSE(platform::may_be_read_live(file.get()));
    std::unique_ptr<std::FILE, PipeCloser> pipe(::popen("exit 0", "r"));
    ASSERT_TRUE(pipe);
    EXPECT_TRUE(platform::may_be_read_live(pipe.get()));
}

}  // namespace
