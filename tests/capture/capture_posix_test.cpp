// What needs a POSIX system: tshark reading the golden file, and a FIFO read live.
#include "tests/capture/session_fixture.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/tshark.h"
#include "tests/support/wait_until.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace capturetest;

// The dissector pairs each reply with its command: instruction on the command's line,
// status word on the reply's; the ATR has neither, and no record is malformed.
TEST(CaptureFile, TsharkReadsEveryRecordWithItsInstructionAndStatusWord) {
    if (!testsupport::have_tshark()) GTEST_SKIP() << "tshark is not installed";
    const auto golden = kGoldenDir / "session.pcapng";
    const std::vector<std::string> expected{
        "  ",         "0xa4  ", " 0x90 0x00", "0xb0  ", " 0x90 0x00", "0xa4  ", " 0x61 0x0f", "0xc0  ",
        " 0x90 0x00", "0xb0  ", " 0x62 0x82", "0xa4  ", " 0x6a 0x82", "0x12  ", " 0x6d 0x00",
    };
    EXPECT_EQ(testsupport::tshark_fields(golden, {"iso7816.apdu.ins", "iso7816.apdu.sw1", "iso7816.apdu.sw2"}),
              expected);
    const auto infos = testsupport::tshark_fields(golden, {"_ws.col.Info", "_ws.malformed"});
    ASSERT_EQ(infos.size(), expected.size());
    EXPECT_TRUE(infos[0].starts_with("ATR")) << infos[0];
    EXPECT_EQ(infos[8], "Response APDU (to Get response) ");
    for (const std::string& info : infos) EXPECT_TRUE(info.ends_with(" ")) << "malformed: " << info;
}

TEST(CaptureFile, EachRecordReachesAFifoReaderAsItIsWritten) {
    testsupport::TemporaryFolder folder("capture");
    const auto fifo = folder.path() / "live";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Bytes received;
    std::mutex received_mutex;
    std::thread reader([&] {
        const int fd = ::open(fifo.c_str(), O_RDONLY);
        std::uint8_t buffer[512];
        for (ssize_t got; fd >= 0 && (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
            std::lock_guard lock(received_mutex);
            received.insert(received.end(), buffer, buffer + got);
        }
        if (fd >= 0) ::close(fd);
    });
    auto received_size = [&] {
        std::lock_guard lock(received_mutex);
        return received.size();
    };
    {
        auto opened = CaptureFile::open(fifo.string());  // waits for the reader
        ASSERT_TRUE(opened.ok()) << opened.failure().message();
        const std::size_t header = capture::file_header().size();
        EXPECT_TRUE(testsupport::wait_until([&] { return received_size() == header; }, std::chrono::seconds(10)));
        ASSERT_TRUE(opened.value()->exchange(at(1), kSession[0].command, kSession[0].reply).ok());
        // Still open: the record came through the flush, not the close.
        EXPECT_TRUE(testsupport::wait_until([&] { return received_size() > header; }, std::chrono::seconds(10)));
    }
    reader.join();
}

}  // namespace
