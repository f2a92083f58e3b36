#pragma once
// The one card cardemu plays, with the lock that serialises every link's calls on it.
// Each connection, raw or framed, gets a responder of its own: it keeps what T=0 leaves
// waiting for GET RESPONSE on that connection, while the card and its state are shared,
// as one card in a reader is shared by its applications.

#include "emulator/card.h"
#include "emulator/server.h"
#include "emulator/smart_card.h"

#include <memory>
#include <optional>

namespace emulator {

class CardHost {
public:
    virtual ~CardHost() = default;
    virtual Bytes atr() const = 0;
    virtual std::unique_ptr<Responder> responder(LinkFraming framing) = 0;
    // Which instructions carry data on the raw link, for the server's command assembler.
    virtual DataInstructionRule raw_data_rule() const = 0;
};

// The memory card: on the raw link exactly as ever (every command under one mutex, its
// answers unchanged); on the framed link whole APDUs through MemorySmartCard.
std::shared_ptr<CardHost> host_memory_card(Card& card, Bytes atr);

// A platform card: its replies shaped the T=0 way on the raw link (61 XX with the data
// held for GET RESPONSE, 6C XX for a wrong Le), whole on the framed link. atr, when given,
// replaces the card's own.
std::shared_ptr<CardHost> host_smart_card(std::unique_ptr<SmartCard> card, std::optional<Bytes> atr = std::nullopt);

}  // namespace emulator
