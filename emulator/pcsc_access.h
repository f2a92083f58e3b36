#pragma once
// The little of PC/SC that the relay needs: the reader list, one card connection, its
// presence and one exchange at a time. One implementation talks to the system's PC/SC
// service (pcsc_access_winscard.cpp); tests put a fake card behind the same interface.
// Not thread-safe: the relay calls it under one lock.

#include "emulator/bytes.h"
#include "platform/result.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace emulator {

// Why a PC/SC call gave nothing usable.
enum class PcscProblem {
    None,
    NoService,       // the PC/SC service cannot be reached (not running, or it went away)
    NoReader,        // the service knows no reader at all
    ReaderNotFound,  // no reader has the name asked for
    NoCard,          // the reader is there, with no card in it
    CardRemoved,     // the connected card was taken out
    CardReset,       // the connected card was reset by another application (its session is lost)
    ReaderGone,      // the connected card's reader went away
    Failed,          // anything else; the card may still be there
};

enum class CardProtocol { T0, T1 };

struct ConnectedCard {
    std::string reader;
    Bytes atr;
    CardProtocol protocol = CardProtocol::T0;
    std::uint32_t reader_events = 0;  // the reader's event count when connected (see ReaderEvents)
};

// What the service last saw of a reader. It counts every insertion and removal it sees, so a
// count that has moved tells of a new card even when the removal itself went unseen here.
struct ReaderEvents {
    bool card_present = false;
    std::uint32_t count = 0;
};

// Why a call failed: the problem, and the service's own words for it when it gave any.
struct PcscFailure {
    PcscProblem problem = PcscProblem::Failed;
    std::string detail;
};

inline PcscFailure pcsc_failure(PcscProblem problem, std::string detail = {}) { return {problem, std::move(detail)}; }

template <typename Value>
using PcscResult = platform::Result<Value, PcscFailure>;

class PcscAccess {
public:
    virtual ~PcscAccess() = default;

    // The readers the service knows, in its order (empty when there are none). NoService
    // when it cannot be reached; a later call tries to reach it afresh.
    virtual PcscResult<std::vector<std::string>> list_readers() = 0;
    // Connects to the card in reader (shared, T=0 or T=1 as the card offers), dropping any
    // earlier connection. NoCard, ReaderGone, NoService or Failed when it cannot.
    virtual PcscResult<ConnectedCard> connect(const std::string& reader) = 0;
    // One command APDU to the connected card; the reply is its data and SW1 SW2 as given.
    virtual PcscResult<Bytes> transmit(std::span<const std::uint8_t> command) = 0;
    // None while the connected card is still the one connected to and still there.
    virtual PcscProblem card_status() = 0;
    // The service's view of reader, at once (no wait). NoService, ReaderGone or Failed when
    // it cannot tell.
    virtual PcscResult<ReaderEvents> reader_events(const std::string& reader) = 0;
    virtual void disconnect() = 0;
};

// The system's PC/SC service (pcsc_access_winscard.cpp, linked into cardemu alone).
std::unique_ptr<PcscAccess> make_system_pcsc_access();

// "no PC/SC service", "card removed", ... for messages.
std::string describe(PcscProblem problem);

}  // namespace emulator
