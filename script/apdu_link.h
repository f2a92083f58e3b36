#pragma once
// What a script run needs of a card link: one exchange at a time. The network reader's
// supervised card link is one; cardscript supplies its own links to an emulator or
// through a network reader.

#include "cardlink/exchange.h"
#include "platform/result.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace script {

class ApduLink {
public:
    virtual ~ApduLink() = default;
    // Sends the first `length` bytes of `buffer` and puts the reply at its start. Result:
    // the reply length, or -1 when the exchange was refused or failed.
    int exchange_apdu(std::span<std::uint8_t> buffer, int length) { return exchange(buffer, length, nullptr); }
    // The same, running meanwhile once the command has gone, while the card works on it;
    // not run when the exchange is refused or fails before the command has gone.
    int exchange_apdu(std::span<std::uint8_t> buffer, int length, cardlink::AwaitingReply& meanwhile) {
        return exchange(buffer, length, &meanwhile);
    }

    // Why the last exchange was refused unsent when the command itself is the reason (too long
    // for the link), as a line of text; empty for every other failure and for links that never
    // refuse a command for what it is.
    virtual std::string command_refusal() const { return {}; }

    // Resets the card ("/reset"): the card's ATR, empty where the link carries none. Links
    // that cannot reset fail, saying so.
    virtual platform::Result<std::vector<std::uint8_t>> reset_card() {
        return platform::Failure{"this link cannot reset the card", {}};
    }

private:
    virtual int exchange(std::span<std::uint8_t> buffer, int length, cardlink::AwaitingReply* meanwhile) = 0;
};

}  // namespace script
