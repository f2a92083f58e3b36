#include "cardscript/reader_protocol_link.h"

#include "cardscript/emulator_link.h"
#include "netreader/reader_frame.h"

#include <algorithm>
#include <array>
#include <thread>
#include <utility>

namespace cardscript {
namespace {

// The longest APDU a request body of 255 bytes carries after its command byte.
constexpr std::size_t kLongestApdu = 254;
// A request frame: two characters per byte of start, length, body and check byte, the ETX,
// and the NUL that build_request writes after it.
constexpr std::size_t kLongestRequest = 2 * (1 + 1 + (kLongestApdu + 1) + 1) + 1 + 1;
// How much one receive takes from the socket; a reply frame may span several.
constexpr std::size_t kReceiveChunk = 1024;

}  // namespace

bool ReaderProtocolLink::connect(std::chrono::milliseconds wait) {
    socket_ = connect_within(reader_, wait);
    card_deadline_ = std::chrono::steady_clock::now() + wait;
    return socket_.valid();
}

int ReaderProtocolLink::exchange(std::span<std::uint8_t> buffer, int length, int& reader_status,
                                 cardlink::AwaitingReply* meanwhile) {
    reader_status = 0;
    for (;;) {
        int reply_length = 0;
        Attempt attempt = exchange_once(buffer, length, reply_length, meanwhile);
        if (attempt == Attempt::Answered) {
            card_reached_ = true;
            return reply_length;
        }
        if (attempt == Attempt::Failed || card_reached_ ||
            std::chrono::steady_clock::now() + kRetryPause >= card_deadline_)
            return -1;
        std::this_thread::sleep_for(kRetryPause);
    }
}

ReaderProtocolLink::Attempt ReaderProtocolLink::exchange_once(std::span<std::uint8_t> buffer, int length,
                                                              int& reply_length,
                                                              cardlink::AwaitingReply*& meanwhile) {
    if (!socket_.valid() || length <= 0 || static_cast<std::size_t>(length) > std::min(kLongestApdu, buffer.size()))
        return Attempt::Failed;
    std::array<std::uint8_t, kLongestApdu + 1> body{};
    body[0] = netreader::to_byte(netreader::ReaderCommand::CommandApdu);
    std::copy_n(buffer.begin(), length, body.begin() + 1);
    std::array<char, kLongestRequest> request{};
    platform::Result<std::size_t> request_length =
        netreader::build_request(std::span(body).first(static_cast<std::size_t>(length) + 1), request);
    if (!request_length ||
        !platform::send_all(socket_.handle(), platform::as_bytes(std::span(request).first(request_length.value())))) {
        socket_.close();
        return Attempt::Failed;
    }
    if (meanwhile != nullptr) std::exchange(meanwhile, nullptr)->command_sent();
    netreader::ReaderStatus status = netreader::ReaderStatus::StatusOk;
    std::size_t data_length = 0;
    if (!receive_reply(buffer, status, data_length)) {
        socket_.close();
        return Attempt::Failed;
    }
    if (status == netreader::ReaderStatus::StatusFailed) return Attempt::Refused;
    reply_length = static_cast<int>(data_length);
    return Attempt::Answered;
}

bool ReaderProtocolLink::receive_reply(std::span<std::uint8_t> buffer, netreader::ReaderStatus& status,
                                       std::size_t& data_length) {
    const auto give_up = std::chrono::steady_clock::now() + kExchangeTimeout;
    std::array<std::uint8_t, netreader::kLongestReplyData> data{};
    for (;;) {
        auto parsed = netreader::parse_reply(pending_, data);
        if (!parsed) return false;
        if (const std::optional<netreader::ParsedReply>& reply = parsed.value()) {
            pending_.erase(0, reply->length);
            if (reply->data_length > buffer.size()) return false;
            std::copy_n(data.begin(), reply->data_length, buffer.begin());
            status = reply->status;
            data_length = reply->data_length;
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
        if (left.count() <= 0 ||
            platform::wait_readable(socket_.handle(), static_cast<int>(left.count())) != platform::WaitResult::Ready)
            return false;
        std::array<std::uint8_t, kReceiveChunk> chunk{};
        long count = platform::receive_some(socket_.handle(), chunk);
        if (count <= 0) return false;
        pending_.append(reinterpret_cast<const char*>(chunk.data()), static_cast<std::size_t>(count));
    }
}

}  // namespace cardscript
