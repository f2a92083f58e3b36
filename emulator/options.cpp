#include "emulator/options.h"

#include "hex/pairs.h"

#include "kit_version.h"

#include <algorithm>
#include <charconv>

namespace emulator {
namespace {

ParsedOptions failure(std::string text) { return platform::failure(std::move(text)); }

// Whether the ports first..first+count-1 are all ports (a first port 0: free ones each).
bool ports_fit(std::uint16_t first, unsigned count) { return first == 0 || first + (count - 1) <= 65535u; }

bool ranges_overlap(std::uint16_t first, std::uint16_t second, unsigned count) {
    if (first == 0 || second == 0) return false;
    const unsigned distance = first < second ? unsigned{second} - first : unsigned{first} - second;
    return distance < count;
}

// Why --cards cannot go with the other options; nullopt when it can.
std::optional<std::string> card_set_conflict(const Options& options) {
    if (options.card_names.size() > 1 && options.cards > 1 && options.card_names.size() != options.cards)
        return "option --card is given " + std::to_string(options.card_names.size()) + " times for " +
               std::to_string(options.cards) + " cards (give it once for all, or once per card)";
    if (options.cards == 1) return std::nullopt;
    const RecordingOptions& recording = options.recording;
    if (options.pcsc || options.vpcd || options.vicc || !recording.record_file.empty() ||
        !recording.capture_file.empty() || !recording.replay_file.empty())
        return std::string(
            "option --cards serves cards of the emulator's own (no --pcsc, --vpcd, --vicc, --record, "
            "--capture or --replay)");
    const std::uint16_t framed = options.framed_port.value_or(kDefaultFramedPort);
    if (!ports_fit(options.port, options.cards) || !ports_fit(framed, options.cards))
        return "option --cards " + std::to_string(options.cards) + ": the ports from " +
               std::to_string(ports_fit(options.port, options.cards) ? framed : options.port) + " run past 65535";
    if (ranges_overlap(options.port, framed, options.cards))
        return "option --cards " + std::to_string(options.cards) + ": the raw ports from " +
               std::to_string(options.port) + " and the framed ports from " + std::to_string(framed) + " overlap";
    return std::nullopt;
}

std::string numbered_file(const std::string& file, unsigned number) {
    if (file.empty() || number == 1) return file;
    return file + "." + std::to_string(number);
}

std::uint16_t nth_port(std::uint16_t first, unsigned number) {
    return first == 0 ? first : static_cast<std::uint16_t>(first + (number - 1));
}

}  // namespace

Options card_options(const Options& options, unsigned number) {
    Options card = options;
    card.card_number = number;
    card.port = nth_port(options.port, number);
    if (options.framed_port) card.framed_port = nth_port(*options.framed_port, number);
    if (options.card_names.size() > 1 && options.cards > 1) card.card = options.card_names[number - 1];
    const bool memory = card.card == kMemoryCard;
    card.state_file = memory ? std::string() : numbered_file(options.state_file, number);
    card.memory_file = memory ? numbered_file(options.memory_file, number) : std::string();
    return card;
}

std::uint16_t default_framed_port(const Options& options) { return nth_port(kDefaultFramedPort, options.card_number); }

ParsedOptions parse_options(std::span<const std::string_view> arguments) {
    Options options;
    bool atr_given = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        std::string_view name = argument;
        std::optional<std::string_view> inline_value;
        if (auto equals = argument.find('='); argument.starts_with("--") && equals != std::string_view::npos) {
            name = argument.substr(0, equals);
            inline_value = argument.substr(equals + 1);
        }
        auto takes_value = [&](std::string_view option) { return name == option; };
        auto value = [&]() -> std::optional<std::string_view> {
            if (inline_value) return inline_value;
            if (i + 1 < arguments.size()) return arguments[++i];
            return std::nullopt;
        };

        if (name == "--help" || name == "-h") {
            if (inline_value) return failure("option " + std::string(name) + " takes no value");
            options.help = true;
        } else if (name == "--version") {
            if (inline_value) return failure("option --version takes no value");
            options.version = true;
        } else if (name == "--log") {
            if (inline_value) return failure("option --log takes no value");
            options.log = true;
        } else if (takes_value("--port")) {
            auto text = value();
            if (!text) return failure("option --port needs a port number");
            auto port = platform::parse_port(*text);
            if (!port) return failure("invalid port '" + std::string(*text) + "' (expected 0 to 65535)");
            options.port = *port;
        } else if (takes_value("--framed-port")) {
            auto text = value();
            if (!text) return failure("option --framed-port needs a port number");
            auto port = platform::parse_port(*text);
            if (!port) return failure("invalid port '" + std::string(*text) + "' (expected 0 to 65535)");
            options.framed_port = *port;
        } else if (takes_value("--card")) {
            auto text = value();
            if (!text || text->empty()) return failure("option --card needs a card name or a profile file");
            options.card = std::string(*text);
            options.card_names.push_back(options.card);
        } else if (takes_value("--cards")) {
            auto text = value();
            unsigned count = 0;
            const char* end = text ? text->data() + text->size() : nullptr;
            if (!text || text->empty() || std::from_chars(text->data(), end, count).ptr != end || count < 1 ||
                count > kMostCards)
                return failure("option --cards needs a number of cards from 1 to " + std::to_string(kMostCards));
            options.cards = count;
        } else if (takes_value("--state")) {
            auto text = value();
            if (!text || text->empty()) return failure("option --state needs a file name");
            options.state_file = std::string(*text);
        } else if (takes_value("--memory")) {
            auto text = value();
            if (!text || text->empty()) return failure("option --memory needs a file name");
            options.memory_file = std::string(*text);
        } else if (takes_value("--atr")) {
            auto text = value();
            if (!text) return failure("option --atr needs hexadecimal bytes");
            auto atr = hex::parse_separated_pairs(*text);
            if (!atr)
                return failure("invalid ATR '" + std::string(*text) + "' (expected hexadecimal bytes such as 3B00)");
            if (atr->size() < 2 || atr->size() > 33)
                return failure("invalid ATR '" + std::string(*text) + "' (an ATR holds 2 to 33 bytes)");
            if ((*atr)[0] != 0x3B && (*atr)[0] != 0x3F)
                return failure("invalid ATR '" + std::string(*text) + "' (the first byte, TS, is 3B or 3F)");
            options.atr = std::move(*atr);
            atr_given = true;
            options.atr_given = true;
        } else if (name == "--pcsc") {
            options.pcsc = true;
            if (inline_value) {
                if (inline_value->empty())
                    return failure("option --pcsc= needs a reader name (--pcsc alone takes the first reader)");
                options.pcsc_reader = std::string(*inline_value);
            } else if (i + 1 < arguments.size() && !arguments[i + 1].starts_with("-")) {
                options.pcsc_reader = std::string(arguments[++i]);
            }
        } else if (name == "--vicc") {
            std::optional<std::string_view> text = inline_value;
            if (!text && i + 1 < arguments.size() && !arguments[i + 1].starts_with("-")) text = arguments[++i];
            options.vicc = platform::loopback(platform::kVpcdPort);
            if (text) {
                options.vicc = platform::parse_endpoint(*text, platform::kVpcdPort);
                if (!options.vicc)
                    return failure("invalid reader address '" + std::string(*text) +
                                   "' (expected HOST:PORT, such as 127.0.0.1:35963)");
            }
        } else if (name == "--vpcd") {
            options.vpcd = true;
            std::optional<std::string_view> text = inline_value;
            if (!text && i + 1 < arguments.size() && !arguments[i + 1].starts_with("-")) text = arguments[++i];
            if (text) {
                auto port = platform::parse_port(*text);
                if (!port) return failure("invalid port '" + std::string(*text) + "' (expected 0 to 65535)");
                options.vpcd_card.port = *port;
            }
        } else if (takes_value("--vpcd-connect")) {
            auto text = value();
            auto card = text ? platform::parse_endpoint(*text, platform::kVpcdPort) : std::nullopt;
            if (!card) return failure("option --vpcd-connect needs the card's HOST:PORT, such as 127.0.0.1:35963");
            options.vpcd = true;
            options.vpcd_card_listens = true;
            options.vpcd_card = *card;
        } else if (takes_value("--control")) {
            auto text = value();
            if (!text || text->empty())
                return failure("option --control needs a socket path, tcp:PORT, or - for standard input");
            options.control = std::string(*text);
        } else if (auto taken = take_recording_option(name, inline_value.has_value(), value, options.recording)) {
            if (!taken->empty()) return failure(*taken);
        } else if (argument.starts_with("-")) {
            return failure("unknown option '" + std::string(argument) + "'");
        } else {
            return failure("unexpected argument '" + std::string(argument) + "'");
        }
    }
    if (options.pcsc && !options.memory_file.empty())
        return failure("options --pcsc and --memory do not go together (the relayed card keeps its own memory)");
    if (options.pcsc && atr_given)
        return failure("options --pcsc and --atr do not go together (the relayed card has its own ATR)");
    const bool recording = !options.recording.record_file.empty() || !options.recording.capture_file.empty() ||
                           !options.recording.replay_file.empty();
    if (options.vicc && (options.pcsc || options.vpcd || recording || options.framed_port))
        return failure(
            "option --vicc puts the card in a virtual reader (no --pcsc, --vpcd, --framed-port, --record, "
            "--capture or --replay)");
    if (options.vpcd && (options.pcsc || recording))
        return failure("options --vpcd and --vpcd-connect go with neither --pcsc nor --record, --capture or --replay");
    if (options.vpcd &&
        (options.card != kMemoryCard || !options.state_file.empty() || !options.memory_file.empty() || atr_given))
        return failure(
            "options --vpcd and --vpcd-connect play no card of their own (no --card, --state, --memory or --atr)");
    const bool other_card = options.card != kMemoryCard || !options.state_file.empty();
    if (auto conflict = recording_options_conflict(options.recording, options.pcsc, !options.memory_file.empty(),
                                                   atr_given, other_card))
        return failure(*conflict);
    if (!options.control.empty() &&
        (options.pcsc || options.vpcd || options.vicc || !options.recording.replay_file.empty()))
        return failure(
            "option --control is for a card cardemu plays on its links (no --pcsc, --replay, --vpcd or --vicc)");
    const bool memory_card = options.card == kMemoryCard;
    if (options.pcsc && (!memory_card || !options.state_file.empty() || options.framed_port))
        return failure("option --pcsc plays no card of its own (no --card, --state or --framed-port)");
    if (auto refused = card_set_conflict(options)) return failure(*refused);
    // A set of different cards: --memory goes to its memory cards, --state to the others.
    const bool mixed = options.cards > 1 && options.card_names.size() > 1;
    const auto is_memory = [](const std::string& name) { return name == kMemoryCard; };
    const bool any_memory = mixed ? std::ranges::any_of(options.card_names, is_memory) : memory_card;
    const bool any_other = mixed ? !std::ranges::all_of(options.card_names, is_memory) : !memory_card;
    if (!any_memory && !options.memory_file.empty())
        return failure("option --memory is the memory card's (other cards keep their state with --state)");
    if (!any_other && !options.state_file.empty())
        return failure("option --state is for the other cards (the memory card keeps its memory with --memory)");
    return options;
}

std::string help_text() {
    return R"(Usage: cardemu [--port N] [--framed-port N] [--memory FILE] [--atr HEX] [--log]
       cardemu --card NAME|PROFILE [--state FILE] [--port N] [--framed-port N] [--atr HEX] [--log]
       cardemu --cards N [--card NAME|PROFILE]... [--state FILE | --memory FILE] [--port N] ...
       cardemu --pcsc [READER] [--port N] [--log]
       cardemu --replay FILE [--replay-any] [--strict] [--port N] [--log]
       cardemu [--card NAME|PROFILE [--state FILE]] --vicc [HOST:PORT] [--log]
       cardemu --vpcd [PORT] | --vpcd-connect HOST:PORT [--port N] [--framed-port N] [--log]
       (each of them also with --record FILE and --capture FILE)
       cardemu --help | --version

A card emulator: an ISO 7816-4 memory card with 64 KiB of memory (or, with --card, another
card), served on 127.0.0.1 to any number of clients at once. On the raw link (port 2020)
each command APDU is answered with the response data and SW1 SW2 as raw bytes; on the
framed link (port 2120) whole APDUs, extended ones too, travel as messages with their
length. Nothing is ever sent unasked.

Options:
  --port N       listen on 127.0.0.1:N for the raw link (default 2020; 0 picks a free port)
  --framed-port N
                 serve the framed link on 127.0.0.1:N (default 2120; 0 picks a free
                 port). When the default port is taken cardemu runs without it and says
                 so; a port given here must be free.
  --cards N      serve N independent cards (1 to 64): card K on the raw port P+K-1 and
                 the framed port F+K-1 (P and F from --port and --framed-port; 0: a free
                 port for each). --card given once is every card's, given N times card K's; card K
                 keeps its state in FILE.K (card 1 in FILE). With --control, a command
                 goes to one card: "card K COMMAND".
  --card NAME|PROFILE
                 the card to play: memory (the default), a card of the catalog, or a
                 profile file describing a file-system card
  --state FILE   keep the card's state (file contents, PIN counters, keys) in FILE, JSON
                 text saved like --memory after every change, mode 0600. A missing file
                 is a new card; a file of another card, or not JSON, is refused at start.
                 Not for the memory card.
  --memory FILE  load the card memory from FILE at start (created, all zero, when missing
                 or empty; any other file must be a regular file of exactly 65536 bytes)
                 and save it after every write: written to FILE.tmp, flushed to disk, then
                 renamed over FILE, keeping its permissions (a link stays a link).
                 Without it the memory lives only in the process.
  --atr HEX      the card's answer-to-reset, 2 to 33 bytes starting with 3B or 3F
                 (default 3B00, or the card's own); shown at start and, with --log, for
                 each connection; the framed link's GET ATR answers it
  --log          print one line per APDU: time (UTC), connection, command, reply and what
                 the status word means; also connections opened and closed
  --pcsc [READER]
                 play no card: relay every command to the card in a PC/SC reader (the
                 first one, or READER: its exact name, or the start of just one). Not with
                 --memory or --atr. See "Relay mode" below.
  --vicc [HOST:PORT]
                 serve no link: put the card in the virtual reader (vsmartcard's vpcd)
                 listening at HOST:PORT (default 127.0.0.1:35963), connecting again
                 whenever it goes away
  --vpcd [PORT]  play no card: be the reader for a card speaking vsmartcard's protocol
                 (vicc and the like), which connects to 127.0.0.1:PORT (default 35963);
                 it is served on the raw and framed links while it is there
  --vpcd-connect HOST:PORT
                 as --vpcd, for a card that listens at HOST:PORT: cardemu connects to it
)" + recording_options_help() +
           R"(  --control PATH|tcp:PORT|-
                 take fault and card commands (remove, insert, delay, stall, answer,
                 truncate, drop-link, garbage, status; see cardemu-ctl(1)) on the Unix
                 socket PATH, on the TCP port 127.0.0.1:PORT (0: a free one), or one per
                 line on standard input with -
  --help         show this text
  --version      print the version

Commands (class 00; the memory offset is P1 P2):
  SELECT         00 A4 04 P2 Lc name: 90 00 for the applet 4A 54 45 53 54, 6A 82 for others.
                 00 A4 00 P2 02 id: 3F00 (master file) or 0001 (the memory), else 6A 82;
                 P2 0C gives 90 00, P2 00 or 04 gives 61 XX with the file's control
                 parameters waiting. 00 A4 00 00 00 selects the master file: 90 00.
  READ BINARY    00 B0 P1 P2 Le: Le bytes (00 = 256) and 90 00. A read that runs past the
                 end gives the bytes up to the end, 00 for the rest, and 62 82.
  UPDATE BINARY  00 D6 P1 P2 Lc data, and WRITE BINARY 00 D0 (same effect): 90 00;
                 6A 84 when the data would run past the end (nothing is written).
  GET RESPONSE   00 C0 00 00 Le: the waiting data and 90 00, or 61 XX when XX bytes are
                 still waiting; 6C XX when only XX are waiting; 69 85 when nothing is.
                 Data waits only for the command right after the one that left it.
  GET CHALLENGE  00 84 00 00 Le: Le random bytes (00 = 256) and 90 00.
  Otherwise      67 00 wrong length (fewer than 5 bytes, data where none belongs, Lc not
                 matching the data), 6A 86 wrong P1 P2, 6D 00 unknown instruction,
                 6E 00 unknown class (68 81 logical channel, 68 82 secure messaging),
                 65 81 when the memory file cannot be saved (the write is then undone).
A command of exactly 5 bytes gets P3 data bytes and SW1 SW2, or SW1 SW2 alone; every other
command gets SW1 SW2 alone, which is all a client of the raw link can wait for.

Where a command ends (the link has no framing): a command is all that has arrived once it
is complete. It is complete with 5 bytes, but SELECT, UPDATE BINARY and WRITE BINARY with
Lc above 0 wait for their 5 + Lc bytes, however many pieces they come in (so SELECT may
end with an Le byte). A command still incomplete after 500 ms without new bytes is
answered as it stands (mostly 67 00).

The framed link (--framed-port): each message is a 2-byte big-endian length and that
many bytes. A message of one byte is a control: 00 power off, 01 power on, 02 reset (both
end the card's volatile state: current files, PINs verified, open channels), 04 get the
ATR, answered with the ATR as a message; no other control is answered. Any longer
message is a whole command APDU (short or extended), answered with one message: the
response data and SW1 SW2, never 61 XX or 6C XX. A reply too long for a frame (65,535
bytes) keeps what fits and ends in 62 82. A message left incomplete for 5 s closes the
connection. Platform cards on the raw link: replies shaped as in relay mode below.

Relay mode (--pcsc): commands end where they do above, and go to the real card one at a
time, whichever client sends them. Its replies are reshaped into the lengths above: data
that a command with data gets (as from a T=1 card) is held and announced as 61 XX for
00 C0 00 00 XX; a 5-byte command given fewer data bytes than P3 asks gets 6C XX, given
more gets the first P3 and 61 XX for the rest. A card's own 61 XX and 6C XX pass as they
are, and GET RESPONSE goes to the card when nothing is held. A failed exchange with the
card still there is answered 6F 00. When the card is removed, or its reader or the PC/SC
service goes away, every client link is closed and the port stops listening until a card
is back (clients then show that no card is in).

A client whose unread replies fill the socket's buffer is disconnected; others go on.
SIGINT or SIGTERM stops the emulator. Exit status: 0 after a signal, 1 when the port or
the memory file cannot be used, or (--pcsc) when there is no PC/SC service, no reader, or
no reader of that name; 2 for bad options, and for a card, profile or state file that
cannot be used.
)";
}

std::string version_text() { return std::string("cardemu ") + kit::kVersion + "\n"; }

}  // namespace emulator
