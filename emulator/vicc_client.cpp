#include "emulator/vicc_client.h"

#include "framedlink/frame_socket.h"

#include <algorithm>

namespace emulator {
namespace {

// How often an idle link looks whether it is to stop.
constexpr int kIdleLookMs = 100;
// A reader that stops reading is let go once a reply cannot leave within this time.
constexpr int kSendTimeoutMs = 1000;
const Bytes kNoValidReply{0x6F, 0x00};

// A frame holds at most 65,535 bytes: a longer reply keeps what fits, and 62 82 says the
// data ended early.
void fit_in_a_frame(Bytes& reply) {
    if (reply.size() <= framedlink::kLongestMessage) return;
    reply.resize(framedlink::kLongestMessage);
    reply[reply.size() - 2] = 0x62;
    reply[reply.size() - 1] = 0x82;
}

}  // namespace

platform::Socket connect_within(const platform::Ipv4Endpoint& peer, std::chrono::milliseconds timeout) {
    platform::Socket socket = platform::open_tcp_socket();
    if (!socket.valid() || !platform::set_blocking(socket.handle(), false)) return {};
    platform::ConnectStart started = platform::start_connect(socket.handle(), peer);
    if (started == platform::ConnectStart::Failed) return {};
    if (started == platform::ConnectStart::InProgress &&
        platform::wait_connected(socket.handle(), static_cast<int>(timeout.count())) != platform::WaitResult::Ready)
        return {};
    if (!platform::set_blocking(socket.handle(), true) || !platform::set_send_timeout(socket.handle(), kSendTimeoutMs))
        return {};
    return socket;
}

ViccClient::ViccClient(std::shared_ptr<CardHost> host, ViccClientOptions options)
    : host_(std::move(host)), options_(std::move(options)) {}

ViccClient::~ViccClient() { stop(); }

void ViccClient::start() {
    if (thread_.joinable()) return;
    platform::start_network();
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

void ViccClient::stop() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    wake_.notify_all();
    thread_.join();
}

unsigned ViccClient::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

void ViccClient::note(const std::string& text) const {
    if (options_.on_note) options_.on_note(text);
}

bool ViccClient::wait_before_retry(std::stop_token stop, std::chrono::milliseconds pause) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, stop, pause, [] { return false; });
    return !stop.stop_requested();
}

void ViccClient::run(std::stop_token stop) {
    const std::string where = platform::to_string(options_.reader);
    std::chrono::milliseconds pause = options_.first_retry;
    bool told_waiting = false;
    while (!stop.stop_requested()) {
        platform::Socket socket = connect_within(options_.reader, options_.connect_timeout);
        if (!socket.valid()) {
            if (!told_waiting) note("waiting for the reader at " + where + " (nothing listens there); trying again");
            told_waiting = true;
            if (!wait_before_retry(stop, pause)) break;
            pause = std::min(pause * 2, options_.longest_retry);
            continue;
        }
        told_waiting = false;
        pause = options_.first_retry;
        unsigned number = 0;
        {
            std::lock_guard lock(mutex_);
            number = ++connections_;
        }
        note("card inserted in the reader at " + where);
        const std::string ending = serve(stop, socket.handle(), number);
        socket.close();
        if (stop.stop_requested()) break;
        note("card out of the reader at " + where + " (" + ending + "); connecting again");
        if (!wait_before_retry(stop, options_.first_retry)) break;
    }
}

std::string ViccClient::serve(std::stop_token stop, platform::SocketHandle socket, unsigned number) {
    std::unique_ptr<Responder> responder = host_->responder(LinkFraming::Framed);
    while (!stop.stop_requested()) {
        const platform::WaitResult ready = platform::wait_readable(socket, kIdleLookMs);
        if (ready == platform::WaitResult::Failed) return "the link failed";
        if (ready == platform::WaitResult::TimedOut) continue;
        // The reader sends a message's length and its bytes apart: acknowledging each piece
        // at once spares the rest a wait for a delayed acknowledgement.
        framedlink::Received received =
            framedlink::receive_message(socket, options_.frame_timeout, framedlink::Acknowledge::Promptly);
        if (!received.message) return received.timed_out ? "a message stayed incomplete" : "the reader closed the link";
        const Bytes& message = received.message.value();
        if (message.empty()) continue;
        if (auto control = framedlink::control_in(message)) {
            if (*control == framedlink::Control::GetAtr) {
                if (!framedlink::send_message(socket, host_->atr())) return "the ATR cannot be sent";
                continue;
            }
            // Power off, power on and reset all end what the card holds in its volatile state.
            responder->control(framedlink::Control::Reset);
            continue;
        }
        if (message.size() == 1) continue;  // a control this card does not know needs no answer
        std::optional<Bytes> reply = responder->answer(message);
        if (!reply) return "the card is gone";
        if (reply->size() < 2) *reply = kNoValidReply;
        fit_in_a_frame(*reply);
        if (options_.on_apdu) options_.on_apdu(ApduEvent{number, message, *reply});
        if (!framedlink::send_message(socket, *reply)) return "a reply cannot be sent";
    }
    return "stopped";
}

}  // namespace emulator
