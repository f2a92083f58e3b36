#include "readerproto/client_frames.h"
#include "readerproto/server_frames.h"

#include "tests/support/reader_frames.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace readerproto {
namespace {

using Bytes = std::vector<std::uint8_t>;

using testsupport::kEtx;
using testsupport::kWorkedRequest;

constexpr std::uint8_t kApdu = to_byte(ReaderCommand::CommandApdu);
constexpr std::uint8_t kReset = to_byte(ReaderCommand::CommandReset);
constexpr ReaderStatus kOk = ReaderStatus::StatusOk;
constexpr ReaderStatus kFailed = ReaderStatus::StatusFailed;

struct Parsed {
    int result;
    Bytes body;
};

Parsed parse(const std::string& text) {
    std::array<std::uint8_t, 1024> body{};
    int result = parse_frame(text, body);
    Parsed parsed{result, {}};
    if (result > 0) parsed.body.assign(body.begin(), body.begin() + result);
    return parsed;
}

std::string reply(ReaderStatus status, const Bytes& data) {
    std::array<char, 1024> text{};
    int length = build_reply(status, data, text);
    EXPECT_EQ(text[static_cast<std::size_t>(length)], '\0') << "frame not terminated";
    return std::string(text.data(), static_cast<std::size_t>(length));
}

bool is_incomplete(const platform::Result<std::optional<ParsedReply>>& result) {
    return result.ok() && !result.value();
}

struct DecodeCase {
    const char* name;
    std::string text;
    Bytes body;
};

TEST(ParseFrame, DecodesCompleteRequests) {
    const DecodeCase cases[] = {
        {"worked example", kWorkedRequest, {kApdu, 0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00}},
        {"reset", "60016E0F" + kEtx, {kReset}},
        {"apdu without apdu bytes", "6001DABB" + kEtx, {kApdu}},
        {"command outside the table", "60011273" + kEtx, {0x12}},
        {"lower-case digits", "6008da00a40000023f002b" + kEtx, {kApdu, 0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00}},
        {"wrong check byte", "6008DA00A40000023F0000" + kEtx, {kApdu, 0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00}},
        {"wrong ETX", "6008DA00A40000023F002BX", {kApdu, 0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00}},
        {"wrong start", "XY016E0F" + kEtx, {kReset}},
        {"characters after the frame", "60016E0F" + kEtx + "6001DABB" + kEtx, {kReset}},
        // The lax number reading of the fields stays as clients have known it.
        {"blank before a length digit", "60 1DA00" + kEtx, {kApdu}},
        {"plus sign in the length", "60+1DA00" + kEtx, {kApdu}},
        {"length stops at a non-digit", "601zDA00" + kEtx, {kApdu}},
        {"0x in the length reads as 0 then stops",
         "6002"
         "0x"
         "DA00" +
             kEtx,
         {0x00, kApdu}},
        {"blank before a body digit", "6001 500" + kEtx, {0x05}},
        {"body pair stops at a non-digit", "60015z00" + kEtx, {0x05}},
        {"signed body pair keeps its low byte", "6001-100" + kEtx, {0xFF}},
    };
    for (const auto& c : cases) {
        Parsed parsed = parse(c.text);
        EXPECT_EQ(parsed.result, static_cast<int>(c.body.size())) << c.name;
        EXPECT_EQ(parsed.body, c.body) << c.name;
    }
}

TEST(ParseFrame, LongestBodyFitsAndDecodes) {
    std::string text = "60FF";
    for (int i = 0; i < 255; ++i) text += "A5";
    text += "00" + kEtx;
    ASSERT_EQ(text.size(), 517u);
    Parsed parsed = parse(text);
    ASSERT_EQ(parsed.result, 255);
    EXPECT_EQ(parsed.body, Bytes(255, 0xA5));
    EXPECT_EQ(parse(text.substr(0, 516)).result, 0);
}

TEST(ParseFrame, IncompleteAtEveryLengthBelowComplete) {
    for (std::size_t count = 0; count < kWorkedRequest.size(); ++count)
        EXPECT_EQ(parse(kWorkedRequest.substr(0, count)).result, 0) << count << " characters";
    EXPECT_EQ(parse(kWorkedRequest).result, 8);
}

TEST(ParseFrame, BadFramesOnceSevenCharactersAreThere) {
    struct BadCase {
        const char* name;
        std::string text;
    };
    const BadCase cases[] = {
        {"negative length", "60-1DA" + kEtx},
        {"most negative length", "60-F0000" + kEtx},
        {"length 00",
         "6000"
         "60" +
             kEtx},
        {"length without digits", "60zzDA00" + kEtx},
        {"length of blanks", "60  DA00" + kEtx},
        {"length that is only a sign", "60- DA00" + kEtx},
        {"length of a sign and a non-digit", "60+xDA00" + kEtx},
        {"body pair without digits", "6002DAzz00" + kEtx},
        {"body pair that is only a sign", "6001+ 00" + kEtx},
        {"body pair of blanks", "6001  00" + kEtx},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse(c.text).result, -1) << c.name;
        // Six characters are never enough to judge a frame.
        EXPECT_EQ(parse(c.text.substr(0, 6)).result, 0) << c.name;
    }
}

TEST(ParseFrame, BodyThatDoesNotFitIsBad) {
    std::array<std::uint8_t, 4> small{};
    EXPECT_EQ(parse_frame(kWorkedRequest, small), -1);
    std::array<std::uint8_t, 8> exact{};
    EXPECT_EQ(parse_frame(kWorkedRequest, exact), 8);
}

TEST(ParseFrame, NeverReadsPastTheCharactersOrWritesPastTheBody) {
    // Exact-size heap copies, so that a sanitizer sees any access beyond them.
    std::mt19937 random(20201);
    const std::string alphabet = "0123456789ABCDEFabcdef +-xz\x03";
    std::vector<std::string> texts = {kWorkedRequest, "60FF" + std::string(600, 'F'), "60-F", "6000"};
    for (int i = 0; i < 2000; ++i) {
        std::string text(random() % 40, ' ');
        for (char& c : text) c = alphabet[random() % alphabet.size()];
        texts.push_back("60" + text);
    }
    for (const std::string& text : texts) {
        for (std::size_t count = 0; count <= text.size(); ++count) {
            auto copy = std::make_unique<char[]>(count);
            std::copy_n(text.data(), count, copy.get());
            std::size_t room = random() % 300;
            auto body = std::make_unique<std::uint8_t[]>(room);
            int result = parse_frame(std::span<const char>(copy.get(), count), std::span(body.get(), room));
            ASSERT_GE(result, -1);
            ASSERT_LE(static_cast<std::size_t>(std::max(result, 0)), room);
            if (result > 0) {
                ASSERT_GE(count, 2 * static_cast<std::size_t>(result) + 7) << text;
            }
        }
    }
}

TEST(BuildReply, GoldenFrames) {
    struct EncodeCase {
        const char* name;
        ReaderStatus status;
        Bytes data;
        std::string frame;
    };
    const EncodeCase cases[] = {
        {"worked example, card answered 90 00", kOk, {0x90, 0x00}, "6003009000F3" + kEtx},
        {"reset", kOk, {0x00, 0x00, 0x00}, "60040000000064" + kEtx},
        {"failed exchange", kFailed, {}, "6001FB9A" + kEtx},
        {"acknowledgement", kOk, {}, "60010061" + kEtx},
        {"upper-case digits", kOk, {0xab, 0xcd}, "600300ABCD05" + kEtx},
    };
    for (const auto& c : cases) EXPECT_EQ(reply(c.status, c.data), c.frame) << c.name;
}

TEST(BuildReply, LongRepliesCarryTheirLengthInTheStatus) {
    // All-zero data keep the check byte to 60 ^ FF ^ status, the status as sent.
    struct LongCase {
        std::size_t n;
        ReaderStatus passed_status;
        std::string status_and_check;
    };
    const LongCase cases[] = {
        {254, kOk, "009F"}, {255, kOk, "E17E"},     {256, kOk, "E27D"},     {257, kOk, "E37C"},
        {258, kOk, "E47B"}, {256, kFailed, "E27D"}, {254, kFailed, "FB64"},
    };
    for (const auto& c : cases) {
        std::string frame = reply(c.passed_status, Bytes(c.n, 0x00));
        std::string expected =
            "60FF" + c.status_and_check.substr(0, 2) + std::string(2 * c.n, '0') + c.status_and_check.substr(2) + kEtx;
        EXPECT_EQ(frame.size(), 2 * c.n + 9) << c.n;
        EXPECT_EQ(frame, expected) << c.n << " data bytes";
    }
}

TEST(BuildReply, RefusesWhatCannotBeEncodedWithoutWriting) {
    std::array<char, 1024> text;
    text.fill('#');
    EXPECT_EQ(build_reply(kOk, Bytes(259, 0x00), text), 0);
    EXPECT_EQ(text[0], '#');

    // Two data bytes need 13 characters and the NUL.
    std::array<char, 13> tight;
    tight.fill('#');
    EXPECT_EQ(build_reply(kOk, Bytes{0x90, 0x00}, tight), 0);
    EXPECT_EQ(tight[0], '#');
    std::array<char, 14> enough{};
    EXPECT_EQ(build_reply(kOk, Bytes{0x90, 0x00}, enough), 13);
}

TEST(BuildReply, LongestReplyFitsThePromisedRoom) {
    std::array<char, 2 * kLongestReplyData + 10> text{};
    Bytes data(kLongestReplyData);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
    ASSERT_EQ(build_reply(kOk, data, text), 525);
    EXPECT_EQ(text[524], kFrameEnd);
    EXPECT_EQ(text[525], '\0');
    // Data 00..FF then 00 01 cancel out in pairs except the final 00 01.
    EXPECT_EQ(std::string(text.data() + 520, 4), "017A");
}

TEST(ClientFrames, RequestsReadBackAsTheServerReadsThem) {
    const Bytes apdu{kApdu, 0x00, 0xA4, 0x04, 0x00};
    std::array<char, 32> text{};
    platform::Result<std::size_t> built = build_request(apdu, text);
    ASSERT_TRUE(built.ok());
    ASSERT_EQ(built.value(), 17u);
    EXPECT_EQ(std::string(text.data()), "6005DA00A404001F" + kEtx);
    std::array<std::uint8_t, 8> body{};
    EXPECT_EQ(parse_frame(std::span(text.data(), 17), body), 5);
    EXPECT_TRUE(std::equal(apdu.begin(), apdu.end(), body.begin()));
    EXPECT_FALSE(build_request({}, text).ok());
    EXPECT_FALSE(build_request(Bytes(256, 0), std::span(text)).ok());
}

TEST(ClientFrames, RepliesOfEveryLengthDecodeAndDamagedOnesAreBad) {
    for (std::size_t n : {0u, 2u, 254u, 255u, 256u, 258u}) {
        Bytes data(n);
        for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i * 7);
        std::string frame = reply(kOk, data);
        std::array<std::uint8_t, kLongestReplyData> decoded{};
        for (std::size_t cut = 0; cut < frame.size(); cut += 97)
            EXPECT_TRUE(is_incomplete(parse_reply(std::span(frame.data(), cut), decoded))) << n << " cut at " << cut;
        auto result = parse_reply(frame, decoded);
        ASSERT_TRUE(result.ok() && result.value()) << n;
        const ParsedReply& parsed = *result.value();
        ASSERT_EQ(parsed.length, frame.size()) << n;
        EXPECT_EQ(parsed.data_length, n);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), decoded.begin())) << n;
        if (n > 0) {
            EXPECT_FALSE(parse_reply(frame, std::span(decoded).first(n - 1)).ok()) << "no room, " << n;
        }
    }
    std::array<std::uint8_t, kLongestReplyData> decoded{};
    auto failed = parse_reply(reply(kFailed, {}), decoded);
    ASSERT_TRUE(failed.ok() && failed.value());
    EXPECT_EQ(failed.value()->status, kFailed);
    const std::string good = reply(kOk, {0x90, 0x00});  // 6003009000F3 ETX
    for (std::string bad : {"6003009000F4" + kEtx, std::string("6003009000F3X"), "6103009000F3" + kEtx,
                            "6003009G00F3" + kEtx, "6000009000F3" + kEtx})
        EXPECT_FALSE(parse_reply(bad, decoded).ok()) << bad;
}

TEST(ClientFrames, ApduRequestsCarryTheLongestApduAndNoMore) {
    std::array<char, kLongestRequestText> text{};
    const Bytes select{0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00};
    platform::Result<std::size_t> built = build_apdu_request(select, text);
    ASSERT_TRUE(built.ok());
    EXPECT_EQ(std::string(text.data(), built.value()), kWorkedRequest);

    const Bytes longest(kLongestApdu, 0xC3);
    built = build_apdu_request(longest, text);
    ASSERT_TRUE(built.ok());
    std::array<std::uint8_t, 1024> body{};
    ASSERT_EQ(parse_frame(std::span<const char>(text.data(), built.value()), body), 255);
    EXPECT_EQ(body[0], kApdu);
    EXPECT_EQ(Bytes(body.begin() + 1, body.begin() + 255), longest);

    EXPECT_FALSE(build_apdu_request(Bytes(kLongestApdu + 1, 0), text).ok());
    EXPECT_FALSE(build_apdu_request({}, text).ok());
    EXPECT_FALSE(build_apdu_request(select, std::span(text).first(23)).ok());  // no room for the NUL
}

TEST(ClientFrames, ReplyHeadsTellTheirFramesLength) {
    for (std::size_t n : {0u, 2u, 18u, 254u, 255u, 256u, 257u, 258u}) {
        std::string frame = reply(kOk, Bytes(n, 0x5A));
        EXPECT_EQ(reply_length_from_head(std::span<const char>(frame.data(), kReplyHeadLength)), frame.size()) << n;
    }
    for (std::string head : {"600000", "60 300", "6103009000", "6003E1", "60FFZZ", "6003"})
        EXPECT_FALSE(reply_length_from_head(head)) << head;
}

}  // namespace
}  // namespace readerproto
