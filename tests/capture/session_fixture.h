#pragma once
// The session every capture test writes: the memory card's ATR, a select, a read, a GET
// RESPONSE chain and refusals, at fixed times.
#include "capture/capture_file.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace capturetest {

using capture::Bytes;
using capture::CaptureFile;
using capture::Clock;

inline const std::filesystem::path kGoldenDir = KIT_CAPTURE_GOLDEN_DIR;

inline Bytes file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// 2027-01-03 09:00:00 UTC, and a millisecond per record after it.
inline Clock::time_point at(int step) {
    return Clock::time_point(std::chrono::seconds(1'798'966'800)) + std::chrono::milliseconds(step);
}

struct Exchange {
    Bytes command;
    Bytes reply;
};

inline const std::vector<Exchange> kSession{
    {{0x00, 0xA4, 0x04, 0x00, 0x05, 0x4A, 0x54, 0x45, 0x53, 0x54}, {0x90, 0x00}},
    {{0x00, 0xB0, 0x00, 0x00, 0x04}, {0xDE, 0xAD, 0xBE, 0xEF, 0x90, 0x00}},
    {{0x00, 0xA4, 0x00, 0x00, 0x02, 0x00, 0x01}, {0x61, 0x0F}},
    {{0x00, 0xC0, 0x00, 0x00, 0x0F},
     {0x62, 0x0D, 0x82, 0x01, 0x01, 0x83, 0x02, 0x00, 0x01, 0x80, 0x02, 0xFF, 0xFF, 0x8A, 0x01, 0x90, 0x00}},
    {{0x00, 0xB0, 0xFF, 0xFF, 0x04}, {0x00, 0x00, 0x62, 0x82}},
    {{0x00, 0xA4, 0x04, 0x00, 0x02, 0x11, 0x22}, {0x6A, 0x82}},
    {{0x00, 0x12, 0x00, 0x00, 0x00}, {0x6D, 0x00}},
};

inline void write_session(const std::filesystem::path& path) {
    auto opened = CaptureFile::open(path.string());
    ASSERT_TRUE(opened.ok()) << opened.failure().message();
    CaptureFile& file = *opened.value();
    const Bytes atr{0x3B, 0x00};
    ASSERT_TRUE(file.power_up(at(0), atr).ok());
    int step = 1;
    for (const Exchange& exchange : kSession)
        ASSERT_TRUE(file.exchange(at(step++), exchange.command, exchange.reply).ok());
}

}  // namespace capturetest
