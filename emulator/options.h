#pragma once
// The command line of cardemu.

#include "emulator/bytes.h"
#include "emulator/recording_options.h"
#include "platform/result.h"
#include "platform/socket.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace emulator {

// 3B 00: direct convention, no interface bytes, no historical bytes.
inline const Bytes kDefaultAtr{0x3B, 0x00};

inline constexpr std::uint16_t kDefaultFramedPort = platform::kFramedLinkPort;
inline constexpr std::string_view kMemoryCard = "memory";
// --cards: at most this many cards in one process (two listeners and their threads each).
inline constexpr unsigned kMostCards = 64;

struct Options {
    std::uint16_t port = platform::kRawLinkPort;
    // The framed link's port; nullopt: kDefaultFramedPort, and cardemu goes on without the
    // framed link (saying so) when that port is taken.
    std::optional<std::uint16_t> framed_port;
    // --card: a name from the card catalog, or a profile file; "memory" is the memory card.
    std::string card{kMemoryCard};
    // --cards N: N cards on N consecutive ports of each link. --card given once is every
    // card's; given N times (with N above 1), the K-th names card K.
    unsigned cards = 1;
    std::vector<std::string> card_names;  // every --card, in order
    unsigned card_number = 1;             // which card of the set these options describe
    std::string state_file;               // --state: a platform card's state; empty: only in the process
    std::string memory_file;              // empty: the memory lives only in the process
    Bytes atr = kDefaultAtr;
    bool atr_given = false;  // a platform card keeps its own ATR unless --atr is given
    bool log = false;
    bool help = false;
    bool version = false;
    // --pcsc: relay every command to the card in a PC/SC reader instead of playing one.
    bool pcsc = false;
    std::string pcsc_reader;  // empty: the first reader
    RecordingOptions recording;
    // --control: a local socket's path for cardemu-ctl, or "-" for standard input; empty: none.
    std::string control;
    // --vicc: the card goes to the virtual reader listening there instead of serving links.
    std::optional<platform::Ipv4Endpoint> vicc;
    // --vpcd / --vpcd-connect: play no card; be the reader for a card speaking vsmartcard's
    // protocol, which connects to vpcd_card (or, with vpcd_card_listens, listens there).
    bool vpcd = false;
    bool vpcd_card_listens = false;
    platform::Ipv4Endpoint vpcd_card = platform::loopback(platform::kVpcdPort);
};

// The options of card number (1 to options.cards) of a --cards set: its ports (each link's
// first plus number - 1; 0 stays 0), its card, and its files: FILE for card 1, FILE.K for
// card K. options itself for a single card.
Options card_options(const Options& options, unsigned number);

// The framed link's port when --framed-port is not given: kDefaultFramedPort for card 1,
// the next ports for the others.
std::uint16_t default_framed_port(const Options& options);

// The options, or a failure saying why the command line is refused.
using ParsedOptions = platform::Result<Options>;

// argv without the program name. "--name value" and "--name=value" are both accepted;
// --pcsc takes the next argument as its reader's name unless it starts with "-".
ParsedOptions parse_options(std::span<const std::string_view> arguments);

// The --help text, ending with a line end.
std::string help_text();

// The --version text, "cardemu VERSION" and a line end.
std::string version_text();

}  // namespace emulator
