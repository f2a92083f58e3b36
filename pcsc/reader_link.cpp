#include "pcsc/reader_link.h"

#include "pcsc/reader_frame_client.h"

#include <array>

namespace kitifd {
namespace {

// Receives exactly one reply frame: its head first, then as many characters as it announces,
// so nothing of a later frame is ever read.
std::optional<std::size_t> receive_frame(platform::SocketHandle link, std::span<char> text) {
    std::size_t total = 0;
    std::size_t wanted = kReplyHeadLength;
    while (total < wanted) {
        long count = platform::receive_some(link, platform::as_writable_bytes(text.subspan(total, wanted - total)));
        if (count <= 0) return std::nullopt;
        total += static_cast<std::size_t>(count);
        if (total == kReplyHeadLength) {
            auto length = reply_frame_length(text.first(total));
            if (!length || *length > text.size()) return std::nullopt;
            wanted = *length;
        }
    }
    return total;
}

}  // namespace

TransmitResult ReaderLink::transmit(std::span<const std::uint8_t> command, std::span<std::uint8_t> reply) {
    if (command.size() > kLongestFramedApdu) return {TransmitStatus::TooLong};
    std::array<char, kLongestReplyFrame> text{};
    std::size_t request_length = encode_apdu_request(command, text);
    if (request_length == 0) return {TransmitStatus::Failed};

    ExchangeClock clock(kReplyTimeout);
    auto failed = [&] {
        close();
        return TransmitResult{clock.ran_out() ? TransmitStatus::TimedOut : TransmitStatus::Failed};
    };
    if (!platform::send_all(handle(), platform::as_bytes(std::span<const char>(text).first(request_length))))
        return failed();
    auto frame_length = receive_frame(handle(), text);
    if (!frame_length) return failed();

    DecodedReply decoded = decode_reply(std::span<const char>(text).first(*frame_length), reply);
    switch (decoded.status) {
    case ReplyStatus::Done:
        return {TransmitStatus::Done, decoded.length};
    case ReplyStatus::Failed:
        // oskaro is there but its own card link refused or failed the exchange.
        return {TransmitStatus::Failed};
    case ReplyStatus::Malformed:
        break;
    }
    return failed();
}

}  // namespace kitifd
