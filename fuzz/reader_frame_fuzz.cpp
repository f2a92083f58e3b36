// Request frames from port 8080 and the replies built for them.

#include "fuzz/fuzz_support.h"
#include "readerproto/server_frames.h"

#include <algorithm>
#include <cstring>
#include <vector>

// Decodes the input as a request frame, then builds replies from the decoded body and from the raw
// bytes, and decodes each built reply again. Three leading bytes set the body room, the status and
// the reply room, so both parser and builder meet buffers that are too small, even empty ones.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::Input input(data, size);
    const std::size_t body_room = input.byte();
    const auto status = static_cast<readerproto::ReaderStatus>(input.byte());
    const std::size_t reply_room = input.byte() * 3u;
    auto text_bytes = input.rest();

    std::vector<char> text(text_bytes.begin(), text_bytes.end());
    std::vector<std::uint8_t> body(body_room);
    int length = readerproto::parse_frame(text, body);
    fuzzsupport::check(length >= -1, "parse_frame gives -1, 0 or a length");
    // The size is cast to int because an unsigned comparison would turn -1 into a huge number and
    // fail.
    fuzzsupport::check(length <= static_cast<int>(body.size()), "parse_frame's body fits its buffer");
    // Each decoded byte takes two characters and the framing seven more: a length of 5 needs at
    // least 17 characters.
    if (length > 0)
        fuzzsupport::check(text.size() >= 4 + 2 * static_cast<std::size_t>(length) + 3,
                           "a decoded frame was wholly received");

    // The reply to whatever was decoded, and to the raw input as data.
    auto data_part = std::span<const std::uint8_t>(text_bytes).first(std::min<std::size_t>(text_bytes.size(), 300));
    // When nothing was decoded the first pass uses an empty span, so a reply without data is tried
    // too.
    for (auto reply_data :
         {std::span<const std::uint8_t>(body).first(length > 0 ? static_cast<std::size_t>(length) : 0), data_part}) {
        std::vector<char> reply(reply_room);
        int built = readerproto::build_reply(status, reply_data, reply);
        const std::size_t n = reply_data.size();
        // The extra 1 is the room for the NUL. Past this branch the buffer is known to hold it, so
        // indexing at the built length stays in range.
        if (n > readerproto::kLongestReplyData || reply.size() < readerproto::reply_frame_length(n) + 1) {
            fuzzsupport::check(built == 0, "build_reply refuses what does not fit");
            continue;
        }
        fuzzsupport::check(built == static_cast<int>(readerproto::reply_frame_length(n)), "build_reply's length");
        fuzzsupport::check(reply[static_cast<std::size_t>(built)] == '\0', "build_reply ends with a NUL");
        // Relies on the NUL checked just above, without which strlen could run on past the buffer.
        // Equal lengths also show that no NUL lies inside the frame.
        fuzzsupport::check(std::strlen(reply.data()) == static_cast<std::size_t>(built) &&
                               reply[static_cast<std::size_t>(built) - 1] == readerproto::kFrameEnd,
                           "build_reply writes one frame ending with ETX");

        // A reply frame decodes as a request would: LEN then the status and the data.
        std::vector<std::uint8_t> decoded(300);
        int again =
            readerproto::parse_frame(std::span<const char>(reply.data(), static_cast<std::size_t>(built)), decoded);
        // Up to 254 data bytes, status and data together make at most 255. The status comes back
        // as the first decoded byte, so the data are compared from the second.
        if (n < 255) {
            fuzzsupport::check(again == static_cast<int>(n) + 1, "a built reply parses back");
            fuzzsupport::check(std::equal(reply_data.begin(), reply_data.end(), decoded.begin() + 1),
                               "its data come back");
        }
    }
    return 0;
}
