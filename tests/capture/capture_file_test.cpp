#include "capture/capture_file.h"
#include "tests/capture/tshark.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/wait_until.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

namespace {

using capture::Bytes;
using capture::CaptureFile;
using capture::Clock;

const std::filesystem::path kGoldenDir = KIT_CAPTURE_GOLDEN_DIR;

Bytes file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// 2027-01-03 09:00:00 UTC, and a millisecond per record after it.
Clock::time_point at(int step) {
    return Clock::time_point(std::chrono::seconds(1'798'966'800)) + std::chrono::milliseconds(step);
}

struct Exchange {
    Bytes command;
    Bytes reply;
};

// A session of the memory card: select, a read, a GET RESPONSE chain, refusals.
const std::vector<Exchange> kSession{
    {{0x00, 0xA4, 0x04, 0x00, 0x05, 0x4A, 0x54, 0x45, 0x53, 0x54}, {0x90, 0x00}},
    {{0x00, 0xB0, 0x00, 0x00, 0x04}, {0xDE, 0xAD, 0xBE, 0xEF, 0x90, 0x00}},
    {{0x00, 0xA4, 0x00, 0x00, 0x02, 0x00, 0x01}, {0x61, 0x0F}},
    {{0x00, 0xC0, 0x00, 0x00, 0x0F}, {0x62, 0x0D, 0x82, 0x01, 0x01, 0x83, 0x02, 0x00, 0x01, 0x80, 0x02, 0xFF, 0xFF, 0x8A, 0x01, 0x90, 0x00}},
    {{0x00, 0xB0, 0xFF, 0xFF, 0x04}, {0x00, 0x00, 0x62, 0x82}},
    {{0x00, 0xA4, 0x04, 0x00, 0x02, 0x11, 0x22}, {0x6A, 0x82}},
    {{0x00, 0x12, 0x00, 0x00, 0x00}, {0x6D, 0x00}},
};

void write_session(const std::filesystem::path& path) {
    auto opened = CaptureFile::open(path.string());
    ASSERT_TRUE(opened.ok()) << opened.failure().message();
    CaptureFile& file = *opened.value();
    const Bytes atr{0x3B, 0x00};
    ASSERT_TRUE(file.power_up(at(0), atr).ok());
    int step = 1;
    for (const Exchange& exchange : kSession) ASSERT_TRUE(file.exchange(at(step++), exchange.command, exchange.reply).ok());
}

// The writer's bytes are pinned: a change to any block shows here before tshark is asked.
// KIT_UPDATE_GOLDEN=1 rewrites the file (then check it with tshark by hand).
TEST(CaptureFile, WritesTheGoldenBytes) {
    testsupport::TemporaryFolder folder("capture");
    const auto written = folder.path() / "session.pcapng";
    write_session(written);
    const auto golden = kGoldenDir / "session.pcapng";
    if (std::getenv("KIT_UPDATE_GOLDEN") != nullptr) std::filesystem::copy_file(written, golden, std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(file_bytes(written), file_bytes(golden));
}

// The dissector pairs each reply with its command: instruction on the command's line,
// status word on the reply's; the ATR has neither, and no record is malformed.
TEST(CaptureFile, TsharkReadsEveryRecordWithItsInstructionAndStatusWord) {
    if (!capturetest::have_tshark()) GTEST_SKIP() << "tshark is not installed";
    const auto golden = kGoldenDir / "session.pcapng";
    const std::vector<std::string> expected{
        "  ",
        "0xa4  ", " 0x90 0x00",
        "0xb0  ", " 0x90 0x00",
        "0xa4  ", " 0x61 0x0f",
        "0xc0  ", " 0x90 0x00",
        "0xb0  ", " 0x62 0x82",
        "0xa4  ", " 0x6a 0x82",
        "0x12  ", " 0x6d 0x00",
    };
    EXPECT_EQ(capturetest::tshark_fields(golden, {"iso7816.apdu.ins", "iso7816.apdu.sw1", "iso7816.apdu.sw2"}), expected);
    const auto infos = capturetest::tshark_fields(golden, {"_ws.col.Info", "_ws.malformed"});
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

TEST(CaptureFile, AFileThatCannotBeMadeIsAFailureNamingIt) {
    auto opened = CaptureFile::open("/nonexistent-folder/capture.pcapng");
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.failure().message(), "cannot write the capture /nonexistent-folder/capture.pcapng: No such file or directory");
}

}  // namespace
