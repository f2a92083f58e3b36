#include "readerproto/client_link.h"

#include "readerproto/client_frames.h"

#include <array>
#include <optional>
#include <utility>

namespace readerproto {
namespace {

using Clock = std::chrono::steady_clock;

enum class Received { Done, Failed, TimedOut };

// Reads exactly text.size() characters, each wait bounded by what is left until deadline,
// so a peer that trickles its reply cannot stretch the exchange.
Received receive_exactly(platform::SocketHandle link, std::span<char> text, Clock::time_point deadline) {
    std::size_t total = 0;
    while (total < text.size()) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return Received::TimedOut;
        switch (platform::wait_readable(link, static_cast<int>(left.count()))) {
        case platform::WaitResult::Ready: break;
        case platform::WaitResult::TimedOut: return Received::TimedOut;
        case platform::WaitResult::Failed: return Received::Failed;
        }
        long count = platform::receive_some(link, platform::as_writable_bytes(text.subspan(total)));
        if (count <= 0) return Received::Failed;
        total += static_cast<std::size_t>(count);
    }
    return Received::Done;
}

ClientOutcome outcome_of(Received received) {
    return received == Received::TimedOut ? ClientOutcome::TimedOut : ClientOutcome::Failed;
}

}  // namespace

void ClientLink::attach(platform::Socket socket) { socket_ = std::move(socket); }

ClientReply ClientLink::transmit(std::span<const std::uint8_t> apdu, std::span<std::uint8_t> reply,
                                 std::chrono::milliseconds bound, cardlink::AwaitingReply* meanwhile) {
    if (apdu.size() > kLongestApdu) return {ClientOutcome::TooLong};
    const Clock::time_point deadline = Clock::now() + bound;
    auto fail = [this](ClientOutcome outcome) {
        close();  // part of a frame may still be on its way: only a new link starts clean
        return ClientReply{outcome};
    };
    if (!is_open()) return {ClientOutcome::Failed};
    if (platform::has_pending_input(handle())) return fail(ClientOutcome::Stale);

    std::array<char, kLongestReplyText> text{};
    platform::Result<std::size_t> request = build_apdu_request(apdu, text);
    if (!request) return {ClientOutcome::Failed};
    if (!platform::send_all(handle(), platform::as_bytes(std::span<const char>(text).first(request.value()))))
        return fail(ClientOutcome::Failed);
    if (meanwhile != nullptr) meanwhile->command_sent();

    auto frame = std::span<char>(text);
    Received head = receive_exactly(handle(), frame.first(kReplyHeadLength), deadline);
    if (head != Received::Done) return fail(outcome_of(head));
    std::optional<std::size_t> length = reply_length_from_head(frame.first(kReplyHeadLength));
    if (!length) return fail(ClientOutcome::Failed);
    Received rest = receive_exactly(handle(), frame.subspan(kReplyHeadLength, *length - kReplyHeadLength), deadline);
    if (rest != Received::Done) return fail(outcome_of(rest));

    platform::Result<std::optional<ParsedReply>> parsed = parse_reply(frame.first(*length), reply);
    if (!parsed || !parsed.value()) return fail(ClientOutcome::Failed);
    const ParsedReply& decoded = *parsed.value();
    if (decoded.status == ReaderStatus::StatusFailed) return {ClientOutcome::Refused};
    if (decoded.status != ReaderStatus::StatusOk && !is_length_status(decoded.status))
        return fail(ClientOutcome::Failed);
    return {ClientOutcome::Answered, decoded.data_length};
}

}  // namespace readerproto
