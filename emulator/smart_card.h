#pragma once
// What every card the platform plays (file system, OpenPGP, PIV, a replayed recording)
// answers to: whole command APDUs in, short or extended, and whole response APDUs out (data,
// then SW1 SW2), as a card speaks under T=1. The transports do the rest: the raw link turns
// the replies into T=0 (61 XX, 6C XX, GET RESPONSE), the framed link carries them whole.
// The platform serialises the calls: a card is never called from two threads at once.
//
// On the raw link a T=0 client's case 4 command arrives without its Le, as T=0 sends it
// (a case 3 command): a card answers it with its response data all the same, as a T=0
// card does, and the link holds the data for GET RESPONSE. A card's persistent state is
// JSON text (nlohmann-json); the platform keeps it in the --state file.

#include "emulator/bytes.h"
#include "platform/result.h"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace emulator {

class SmartCard {
public:
    virtual ~SmartCard() = default;

    // The answer to reset the card gives at every power-up and reset.
    virtual Bytes atr() const = 0;

    // Power-up or reset: everything volatile goes (current files, security states, open
    // logical channels, a reply waiting for GET RESPONSE); what is persistent stays.
    virtual void reset() = 0;

    // Answers one whole command APDU. The reply always ends in SW1 SW2; a malformed or
    // unknown command gets its status word (67 00, 6D 00, 6E 00...), never an exception.
    virtual Bytes transmit(std::span<const std::uint8_t> command) = 0;
};

// Keeps a card's whole persistent state (PIN counters, keys, file contents) as one text,
// written atomically with mode 0600. False: it could not be kept, and the card then undoes
// the change and answers 65 81.
using PersistState = std::function<bool(const std::string& state)>;

// What a card is made from: the state it saved last time (nullopt for a new card) and where
// it saves its state after each change (empty: nothing outlives the process).
struct CardStorage {
    std::optional<std::string> saved_state;
    PersistState persist;
};

// Makes one kind of card; a saved state that cannot be read is a failure naming what is wrong.
using CardFactory = std::function<platform::Result<std::unique_ptr<SmartCard>>(CardStorage storage)>;

}  // namespace emulator
