// What one reader protocol session does with the characters a client sends: decode the
// frame in the session's buffers, carry the command out against a memory card, and write
// the reply over the received text.

#include "fuzz/netreader_link.h"
#include "readerproto/client_frames.h"
#include "readerproto/server_frames.h"
#include "netreader/reader_server.h"

#include <array>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& shared = fuzzsupport::netreader_link();
    static netreader::ReaderServer* server = new netreader::ReaderServer(shared.console, *shared.link);

    // The session's own buffers, as full as a client can make them before a frame completes.
    std::array<char, netreader::kSessionBufferSize> received{};
    std::array<std::uint8_t, netreader::kSessionBufferSize> decoded{};
    fuzzsupport::Input input(data, size);
    std::size_t count = 0;
    if (input.byte() & 1) {
        // The rest as the body of a well-formed frame, so that most inputs reach the command.
        // An empty body has no frame; it ends the input below as a bad frame would.
        auto body = input.take(readerproto::kLongestBody);
        auto request = readerproto::build_request(body, received);
        count = request.ok() ? request.value() : 0;
    } else {
        auto text = input.take(received.size());
        count = text.size();
        std::copy(text.begin(), text.end(), received.begin());
    }
    int length = readerproto::parse_frame(std::span<const char>(received.data(), count), decoded);
    if (length <= 0) return 0;

    shared.ready();
    int reply = server->handle_frame(decoded, length, received);
    fuzzsupport::check(reply > 0, "every decoded request gets a reply");
    const auto reply_length = static_cast<std::size_t>(reply);
    fuzzsupport::check(reply_length <= readerproto::reply_frame_length(readerproto::kLongestReplyData),
                       "a reply carries at most 258 data bytes");
    fuzzsupport::check(
        reply_length % 2 == 1 && received[reply_length - 1] == readerproto::kFrameEnd && received[reply_length] == '\0',
        "the reply is one frame ending with ETX");
    fuzzsupport::check(std::strlen(received.data()) == reply_length, "the reply is text");
    return 0;
}
