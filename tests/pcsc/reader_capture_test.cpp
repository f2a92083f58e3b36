// The driver's capture file: a FIFO no one reads is refused at once (pcscd must not wait on
// it), one that is read is written, and a file that cannot be made is named.
#include "pcsc/reader_capture.h"
#include "tests/support/temporary_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

TEST(ReaderCapture, AFifoWithoutItsReaderIsRefusedAtOnceAndOneWithItIsWritten) {
    testsupport::TemporaryFolder folder("reader-capture");
    const auto fifo = folder.path() / "live";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto refused = pcsc::open_reader_capture(fifo.string());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.failure().reason, "cannot write the capture " + fifo.string() + ": no one reads the FIFO");

    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    auto opened = pcsc::open_reader_capture(fifo.string());
    ASSERT_TRUE(opened.ok()) << opened.failure().message();
    std::uint8_t header[64];
    EXPECT_EQ(::read(reader, header, sizeof header), static_cast<ssize_t>(capture::file_header().size()));
    ::close(reader);

    auto missing = pcsc::open_reader_capture((folder.path() / "no" / "such.pcapng").string());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.failure().reason, "cannot write the capture " + (folder.path() / "no" / "such.pcapng").string());
}

}  // namespace
