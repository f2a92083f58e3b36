#include "framedlink/frame_codec.h"

#include <gtest/gtest.h>

namespace framedlink {
namespace {

TEST(FrameCodec, EncodesTheLengthBigEndianBeforeTheMessage) {
    EXPECT_EQ(*encode_frame(Bytes{0x00, 0xB0, 0x00, 0x00, 0x10}), (Bytes{0x00, 0x05, 0x00, 0xB0, 0x00, 0x00, 0x10}));
    EXPECT_EQ(encode_control(Control::GetAtr), (Bytes{0x00, 0x01, 0x04}));
    const Bytes longest(kLongestMessage, 0xAA);
    const auto frame = encode_frame(longest);
    ASSERT_TRUE(frame);
    EXPECT_EQ((*frame)[0], 0xFF);
    EXPECT_EQ((*frame)[1], 0xFF);
    EXPECT_EQ(frame->size(), kLongestMessage + 2);
    EXPECT_FALSE(encode_frame(Bytes(kLongestMessage + 1, 0)));
}

TEST(FrameCodec, DecodesMessagesHoweverTheStreamIsCut) {
    Bytes stream;
    for (const Bytes& message : {Bytes{0x01}, Bytes{}, Bytes(300, 0x5A), Bytes{0x90, 0x00}}) {
        const Bytes frame = *encode_frame(message);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, stream.size()}) {
        FrameDecoder decoder;
        std::vector<Bytes> decoded;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            decoder.feed(std::span(stream).subspan(at, std::min(piece, stream.size() - at)));
            while (auto message = decoder.next()) decoded.push_back(*message);
        }
        EXPECT_TRUE(decoder.empty()) << piece;
        EXPECT_EQ(decoded, (std::vector<Bytes>{{0x01}, {}, Bytes(300, 0x5A), {0x90, 0x00}})) << piece;
    }
}

TEST(FrameCodec, AnIncompleteMessageWaits) {
    FrameDecoder decoder;
    decoder.feed(Bytes{0x00, 0x03, 0xAA});
    EXPECT_FALSE(decoder.next());
    EXPECT_FALSE(decoder.empty());
}

TEST(FrameCodec, KnowsOnlyTheFourControls) {
    EXPECT_EQ(control_in(Bytes{0x00}), Control::PowerOff);
    EXPECT_EQ(control_in(Bytes{0x01}), Control::PowerOn);
    EXPECT_EQ(control_in(Bytes{0x02}), Control::Reset);
    EXPECT_EQ(control_in(Bytes{0x04}), Control::GetAtr);
    EXPECT_FALSE(control_in(Bytes{0x03}));
    EXPECT_FALSE(control_in(Bytes{0x00, 0x00}));
    EXPECT_FALSE(control_in(Bytes{}));
}

}  // namespace
}  // namespace framedlink
