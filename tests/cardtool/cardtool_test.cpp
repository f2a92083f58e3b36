#include "capture_writer.h"
#include "capture/capture_file.h"
#include "cardtool/commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

class CardtoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        list_ = scratch("cards.txt");
        std::ofstream(list_) << "3B 02 14 50\n\tThe test card\n";
    }
    void TearDown() override {
        for (const std::string& file : files_) std::remove(file.c_str());
    }

    std::string scratch(const std::string& name) {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        files_.push_back(::testing::TempDir() + "cardtool_" + test->name() + "_" + name);
        return files_.back();
    }

    Outcome run(std::vector<std::string> args) {
        std::ostringstream out;
        std::ostringstream err;
        const int status = cardtool::run(args, out, err, list_);
        return {status, out.str(), err.str()};
    }

    std::string capture(const std::vector<cardtool_test::Record>& records, std::uint16_t link_type = 252) {
        const std::string path = scratch("capture" + std::to_string(files_.size()) + ".pcapng");
        const auto bytes = cardtool_test::capture_file(records, link_type);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    std::string list_;
    std::vector<std::string> files_;
};

TEST_F(CardtoolTest, DecodesEachKindOfInputReadAsThePromptReadsHex) {
    const Outcome atr = run({"atr", "3b02", "14:50"});
    EXPECT_EQ(atr.status, 0);
    EXPECT_EQ(atr.out,
              "TS  3B  direct convention\n"
              "T0  02  no interface bytes follow, 2 historical bytes\n"
              "historical bytes: 14 50\n"
              "  category 14: proprietary\n"
              "protocols T=0\n"
              "known as (" +
                  list_ +
                  "):\n"
                  "  The test card\n");
    EXPECT_EQ(run({"sw", "6A82"}).out, "6A 82  file or application not found\n");
    EXPECT_EQ(run({"tlv", "84 01 4A"}).out, "84 (DF name): 4A \"J\"\n");
    const Outcome apdu = run({"apdu", "00 B0 00 00 10"});
    EXPECT_EQ(apdu.status, 0);
    EXPECT_NE(apdu.out.find("INS B0  READ BINARY\n"), std::string::npos);
    EXPECT_TRUE(apdu.err.empty());
}

TEST_F(CardtoolTest, BadInputExitsWithStatus2AndOneClearLine) {
    struct Case {
        std::vector<std::string> args;
        const char* err;
    };
    const Case cases[] = {
        {{"atr", "3B 10"}, "cardtool: atr: at byte 2: T0 announces TA1, but the ATR ends\n"},
        {{"atr", "3B0"}, "cardtool: atr: an odd number of hex digits (3): the last one has no partner\n"},
        {{"tlv", "no digits"}, "cardtool: tlv: an odd number of hex digits (1): the last one has no partner\n"},
        {{"tlv"}, "cardtool: tlv: no hex digits given\n"},
        {{"tlv", "6F 80 00 00"}, "cardtool: tlv: at byte 0: indefinite length (80) is not allowed here\n"},
        {{"apdu", "00 A4 04"}, "cardtool: apdu: a command needs CLA INS P1 P2, 3 bytes given\n"},
        {{"sw", "900"}, "cardtool: sw: an odd number of hex digits (3): the last one has no partner\n"},
        {{"sw", "90 00 00"}, "cardtool: sw: a status word is two bytes, 3 given\n"},
        {{"capture"}, "cardtool: capture: give one capture file\n"},
    };
    for (const Case& c : cases) {
        const Outcome result = run(c.args);
        EXPECT_EQ(result.status, 2) << c.args[0];
        EXPECT_EQ(result.err, c.err) << c.args[0];
        EXPECT_TRUE(result.out.empty()) << c.args[0];
    }
    const Outcome unknown = run({"frobnicate"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err.rfind("cardtool: unknown command \"frobnicate\"\nUsage: cardtool atr HEX", 0), 0u);
    EXPECT_EQ(run({}).status, 2);
    EXPECT_EQ(run({"--help"}).status, 0);
}

TEST_F(CardtoolTest, CaptureFilesPrintEachExchangeDecoded) {
    const std::string path = capture({
        {0, {0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00}, 1'000'000},
        {1, {0x61, 0x10}, 1'000'250},
        {0, {0x00, 0xC0, 0x00, 0x00, 0x03}, 1'500'000},
        {1, {0x83, 0x01, 0x01, 0x90, 0x00}, 1'500'100},
        {0, {0x00}, 2'000'000},
    });
    const Outcome result = run({"capture", path});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "0.000000 > 00 A4 00 00 02 3F 00\n"
              "    CLA 00  interindustry, channel 0, no secure messaging, last or only command of a chain\n"
              "    INS A4  SELECT\n"
              "    P1  00  select by file identifier (MF, DF or EF)\n"
              "    P2  00  first or only occurrence, return the FCI\n"
              "    Lc  2 bytes\n"
              "    data 3F 00\n"
              "    case 3S\n"
              "0.000250 < 61 10\n"
              "    SW  61 10  16 response bytes waiting\n"
              "0.500000 > 00 C0 00 00 03\n"
              "    CLA 00  interindustry, channel 0, no secure messaging, last or only command of a chain\n"
              "    INS C0  GET RESPONSE\n"
              "    P1  00\n"
              "    P2  00\n"
              "    Le  up to 3 bytes\n"
              "    case 2S\n"
              "0.500100 < 83 01 01 90 00\n"
              "    data 83 01 01\n"
              "      83: 01\n"
              "    SW  90 00  success\n"
              "1.000000 > 00\n"
              "    not a whole command APDU: a command needs CLA INS P1 P2, 1 bytes given\n");
}

// A capture as the kit's recorder writes it: the ATR at power-up, then each exchange.
TEST_F(CardtoolTest, CapturesTheRecorderWritesAreDecoded) {
    const std::string path = scratch("recorded.pcapng");
    {
        auto file = capture::CaptureFile::open(path);
        ASSERT_TRUE(file.ok()) << file.failure().message();
        const auto start = capture::Clock::now();
        const std::vector<std::uint8_t> atr{0x3B, 0x02, 0x14, 0x50};
        ASSERT_TRUE(file.value()->power_up(start, atr).ok());
        const std::vector<std::uint8_t> command{0x00, 0xB0, 0x00, 0x00, 0x02};
        const std::vector<std::uint8_t> reply{0x01, 0x02, 0x90, 0x00};
        ASSERT_TRUE(file.value()->exchange(start + std::chrono::milliseconds(2), command, reply).ok());
    }
    const Outcome result = run({"capture", path});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.rfind("0.000000 ATR 3B 02 14 50\n    TS  3B  direct convention\n", 0), 0u) << result.out;
    EXPECT_NE(result.out.find("0.002000 > 00 B0 00 00 02\n    CLA 00"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("0.002000 < 01 02 90 00\n    data 01 02\n    SW  90 00  success\n"), std::string::npos)
        << result.out;
}

// tshark's iso7816 dissector reads the test's files as the kit's recorder means them: a
// command from the interface, then the card's reply.
TEST_F(CardtoolTest, TheTestsCaptureFilesAreWhatTsharkReads) {
    if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
    const std::string path = capture({{0, {0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00}, 0}, {1, {0x90, 0x00}, 10}});
    const std::string listing = scratch("tshark.txt");
    ASSERT_EQ(std::system(("tshark -r '" + path + "' > '" + listing + "' 2>/dev/null").c_str()), 0);
    std::ifstream in(listing);
    std::vector<std::string> lines;
    for (std::string text; std::getline(in, text);) lines.push_back(text);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("Interface \u2192 Card"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("Select file"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("Card \u2192 Interface"), std::string::npos) << lines[1];
}

TEST_F(CardtoolTest, CaptureFilesOfAnotherKindAreRefused) {
    const std::string absent = scratch("absent.pcapng");
    const Outcome missing = run({"capture", absent});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err.rfind("cardtool: capture: " + absent + ": not a capture file libpcap can read", 0), 0u);

    const std::string ethernet = capture({{0, {0x00, 0xA4, 0x00, 0x00}}}, 1);
    EXPECT_EQ(run({"capture", ethernet}).err,
              "cardtool: capture: " + ethernet + ": link type 1, not 252 (exported PDUs)\n");

    cardtool_test::Record other{0, {0x01, 0x02}};
    other.dissector = "usb";
    const std::string usb = capture({other});
    EXPECT_EQ(run({"capture", usb}).err,
              "cardtool: capture: " + usb + ": record 1: it is for the dissector \"usb\", not iso7816\n");
}

}  // namespace
