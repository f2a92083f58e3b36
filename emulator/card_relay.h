#pragma once
// The relay between the raw link's clients and a card in a PC/SC reader: one exchange at a
// time to the card, each client's replies reshaped so that it can wait for them
// (response_translation.h), and the card's connection for the supervisor that watches it.

#include "emulator/pcsc_access.h"
#include "emulator/response_translation.h"
#include "emulator/server.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace emulator {

// The reader named wanted among readers: the one of that exact name, else the only one whose
// name starts with it; the first reader when wanted is empty. NoReader when there is none,
// ReaderNotFound (detail: the names there are) when none or several fit.
PcscResult<std::string> choose_reader(const std::vector<std::string>& readers, const std::string& wanted);

class CardRelay {
public:
    // access must outlive the relay. note, optional, hears of failed exchanges.
    explicit CardRelay(PcscAccess& access, std::function<void(const std::string&)> note = {});

    // Connects to the card in the reader chosen by choose_reader (any earlier card is let go).
    PcscResult<ConnectedCard> connect(const std::string& wanted_reader);
    // None while the connected card is still there: neither an exchange nor the service has
    // found it gone.
    PcscProblem card_status();
    PcscResult<ReaderEvents> reader_events(const std::string& reader);
    void disconnect();
    // The ATR of the card connected to (empty when none is).
    Bytes connected_atr();
    // When the last 6F 00 was given for a card an exchange found gone; nullopt before any.
    std::optional<std::chrono::steady_clock::time_point> last_reply_for_gone_card();

    // Called, on a client's thread, when an exchange failed or found the card gone, so that
    // whoever watches the card looks at once. Empty: nobody is told.
    void call_on_trouble(std::function<void()> wake);

    // The reply to one client's command. held is that client's response data waiting for
    // GET RESPONSE. Once an exchange has found the card gone, this and every later command
    // get 6F 00 without reaching the card, until the next connect: the client's link stays
    // up until the watcher has stopped listening, so a client never comes back to a port
    // that still accepts while the card is gone.
    std::optional<Bytes> answer(HeldResponse& held, std::span<const std::uint8_t> command);

    // For the server: a responder per connection, each with its own held data.
    ResponderFactory responders();

private:
    void tell_trouble();

    PcscAccess& access_;
    std::function<void(const std::string&)> note_;
    std::mutex card_mutex_;  // one exchange or status look at a time
    Bytes connected_atr_;    // under card_mutex_
    // Under card_mutex_: why the card is gone once an exchange found out, and when the last
    // reply saying so was given.
    PcscProblem gone_ = PcscProblem::None;
    std::chrono::steady_clock::time_point last_gone_reply_{};
    std::mutex wake_mutex_;
    std::function<void()> wake_;
};

}  // namespace emulator
