#pragma once
// The relay between the raw link's clients and a card in a PC/SC reader: one exchange at a
// time to the card, each client's replies reshaped so that it can wait for them
// (response_translation.h), and the card's connection for the supervisor that watches it.

#include "emulator/pcsc_access.h"
#include "emulator/response_translation.h"
#include "emulator/server.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace cardemu {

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
    // None while the connected card is still there.
    PcscProblem card_status();
    void disconnect();
    // The ATR of the card connected to (empty when none is).
    Bytes connected_atr();

    // The reply to one client's command, or nullopt when the card is gone (the client's link
    // is then closed). held is that client's response data waiting for GET RESPONSE.
    std::optional<Bytes> answer(HeldResponse& held, std::span<const std::uint8_t> command);

    // For the server: a responder per connection, each with its own held data.
    ResponderFactory responders();

private:
    PcscAccess& access_;
    std::function<void(const std::string&)> note_;
    std::mutex card_mutex_;  // one exchange or status look at a time
    Bytes connected_atr_;    // under card_mutex_
};

}  // namespace cardemu
