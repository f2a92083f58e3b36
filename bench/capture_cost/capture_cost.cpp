// What writing a capture (--capture) or a recording (--record) costs a round trip, and how
// a replayed card (--replay) answers, measured in the same run against the same commands:
//   reader     client -> oskaro's reader protocol on 8080 -> cardemu on 2020; oskaro reaches
//              only 2020, so the cardemu there is started again as each path's turn comes
//   PC/SC      client -> pcscd -> libkit_ifd (raw link) -> cardemu on its own port: plain,
//              capturing, recording, replaying; and to the plain one through a reader whose
//              entry has the driver capture (/capture=FILE)
//   raw link   client -> each of those cardemus directly
// Every cardemu plays the same memory card; the replay plays a recording of exactly the
// commands sent. Paths take turns in blocks (each block begun by another path), so a noisy
// moment of the shared machine falls on all of them alike; each ratio is the median over the
// blocks of the two paths' medians in the same block. Targets: capture and record within
// x1.05 of plain on the reader and PC/SC paths (the raw link's are told only), replay within
// x1.1.
//
// Needs pcscd's fixed socket and the fixed ports 2020 and 8080: run it through
// bench/capture_cost/run, which puts it in private network and mount namespaces.
//   capture_cost [--rounds N] [--warmup N]
#include "bench/support/quiet_child.h"
#include "cardlink/connect.h"
#include "cardlink/exchange.h"
#include "platform/socket.h"
#include "readerproto/client_link.h"

#include <winscard.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

constexpr int kBlocks = 20;
constexpr double kTapTarget = 1.05;  // "targets <= 1.05" in the summary
constexpr double kReplayTarget = 1.1;

using Child = benchsupport::QuietChild;

platform::Socket connect_to(std::uint16_t port) {
    auto until = Clock::now() + 10s;
    while (Clock::now() < until) {
        platform::Socket socket = platform::open_tcp_socket();
        if (!socket.valid()) return {};
        auto connected = cardlink::connect_with_timeout(socket.handle(), platform::loopback(port), 1000ms);
        if (connected && connected.value() == cardlink::ConnectProgress::Connected) return socket;
        std::this_thread::sleep_for(50ms);
    }
    return {};
}

int raw_exchange(platform::SocketHandle link, const Bytes& command, std::array<std::uint8_t, 512>& buffer) {
    std::copy(command.begin(), command.end(), buffer.begin());
    cardlink::LentSocket guard(link);
    return cardlink::exchange_apdu(guard, buffer, static_cast<int>(command.size()),
                                   cardlink::ReceiveArea::CallerBuffer);
}

struct Figures {
    double median_us = 0;
    double p99_us = 0;
    bool failed = false;
};

Figures figures_of(std::vector<double> samples) {
    if (samples.empty()) return {0, 0, true};
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[std::min(samples.size() - 1, samples.size() * 99 / 100)], false};
}

using RoundTrip = std::function<bool()>;

struct Path {
    Path(std::string path_name, RoundTrip round_trip, std::function<bool()> before_block = {})
        : name(std::move(path_name)), trip(std::move(round_trip)), prepare(std::move(before_block)) {}
    std::string name;
    RoundTrip trip;
    std::function<bool()> prepare;  // before each of its blocks (and its warm-up); false: failed
    std::vector<double> samples;
    std::vector<double> block_medians;
    bool failed = false;
};

double median_of(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The median over the blocks of path's median against base's in the same block: each block's
// paths ran within a moment of each other, so a change in the machine's load between blocks
// (this machine is shared) does not move the ratio.
double paired_ratio(const Path& path, const Path& base) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < path.block_medians.size() && i < base.block_medians.size(); ++i)
        ratios.push_back(path.block_medians[i] / base.block_medians[i]);
    return median_of(ratios);
}

void measure(std::vector<Path>& paths, int rounds, int warmup) {
    for (Path& path : paths) {
        if (path.prepare) path.failed = !path.prepare();
        for (int i = 0; i < warmup && !path.failed; ++i) path.failed = !path.trip();
    }
    // Each block begins with another path, so that none always follows the same one.
    for (int round = 0; round < kBlocks; ++round) {
        for (std::size_t turn = 0; turn < paths.size(); ++turn) {
            Path& path = paths[(turn + static_cast<std::size_t>(round)) % paths.size()];
            if (path.prepare && !path.failed) path.failed = !path.prepare();
            std::vector<double> block;
            for (int i = 0; i < rounds / kBlocks && !path.failed; ++i) {
                auto start = Clock::now();
                path.failed = !path.trip();
                block.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            }
            path.samples.insert(path.samples.end(), block.begin(), block.end());
            path.block_medians.push_back(median_of(block));
        }
    }
}

std::string hex_line(const Bytes& bytes) {
    std::string text;
    char pair[4];
    for (std::uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02X ", byte);
        text += pair;
    }
    if (!text.empty()) text.pop_back();
    return text;
}

// The first reader pcscd lists whose name starts with the friendly name.
std::string reader_named(SCARDCONTEXT context, const std::string& friendly) {
    DWORD length = 0;
    if (SCardListReaders(context, nullptr, nullptr, &length) != SCARD_S_SUCCESS) return {};
    std::string names(length, '\0');
    if (SCardListReaders(context, nullptr, names.data(), &length) != SCARD_S_SUCCESS) return {};
    for (std::size_t at = 0; at < names.size() && names[at] != '\0';) {
        std::string name(names.c_str() + at);
        at += name.size() + 1;
        if (name.starts_with(friendly + " ")) return name;
    }
    return {};
}

struct Command {
    const char* name;
    Bytes bytes;
    Bytes reply;  // what the memory card, all zero, answers
};

struct Card {
    const char* name;
    std::uint16_t port;
    std::vector<std::string> options;
};

// Each with a framed port of its own, out of the others' way; a replay of the raw link's
// recording serves no framed link.
std::unique_ptr<Child> start_cardemu(const Card& card, std::uint16_t framed_port) {
    std::vector<std::string> arguments{CARDEMU_PATH, "--port", std::to_string(card.port)};
    if (std::find(card.options.begin(), card.options.end(), "--replay") == card.options.end())
        arguments.insert(arguments.end(), {"--framed-port", std::to_string(framed_port)});
    arguments.insert(arguments.end(), card.options.begin(), card.options.end());
    return std::make_unique<Child>(arguments);
}

// oskaro, its prompt's input a pipe kept open (it leaves at the end of its input) and its
// output thrown away; the end of its input lets it go, then it is reaped.
class Oskaro {
public:
    Oskaro() {
        int input[2] = {-1, -1};
        if (::pipe(input) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            const int null_fd = ::open("/dev/null", O_RDWR);
            ::dup2(input[0], STDIN_FILENO);
            ::dup2(null_fd, STDOUT_FILENO);
            ::dup2(null_fd, STDERR_FILENO);
            ::close(input[1]);
            ::execl(OSKARO_PATH, OSKARO_PATH, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(input[0]);
        input_ = input[1];
    }
    ~Oskaro() {
        if (input_ >= 0) ::close(input_);
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    Oskaro(const Oskaro&) = delete;
    Oskaro& operator=(const Oskaro&) = delete;

private:
    pid_t pid_ = -1;
    int input_ = -1;
};

constexpr std::uint16_t kReaderPort = 8080;      // oskaro's reader protocol
constexpr std::uint16_t kReaderCardPort = 2020;  // the only card port oskaro reaches
constexpr std::uint16_t kReaderFramedPort = 2060;
constexpr int kSwapWarmup = 50;  // round trips on a card just started, before its block
constexpr auto kReaderBound = 2000ms;

// The cardemu behind oskaro: one at a time on 2020, started again with another path's options
// when that path's turn comes. oskaro's link supervisor finds the new one within its 100 ms
// pass; until then oskaro answers "failed".
class ReaderSlot {
public:
    explicit ReaderSlot(readerproto::ClientLink& client) : client_(client) {}

    // card behind oskaro, reached through 8080 and warmed up; false when it cannot be.
    bool serve(const Card& card, const Command& probe) {
        if (serving_ == &card) return true;
        emulator_.reset();  // stopped and reaped: the port is free, and nothing answers for it
        serving_ = &card;
        emulator_ = start_cardemu(card, kReaderFramedPort);
        std::array<std::uint8_t, 512> reply{};
        for (auto until = Clock::now() + 15s; Clock::now() < until; std::this_thread::sleep_for(10ms)) {
            if (!client_.is_open()) client_.attach(connect_to(kReaderPort));
            const readerproto::ClientReply got = client_.transmit(probe.bytes, reply, kReaderBound);
            if (got.outcome != readerproto::ClientOutcome::Answered) continue;
            if (got.length != probe.reply.size()) return told(card, "a reply of another length");
            for (int i = 0; i < kSwapWarmup; ++i)
                if (client_.transmit(probe.bytes, reply, kReaderBound).length != probe.reply.size())
                    return told(card, "a failed warm-up exchange");
            return true;
        }
        return told(card, "no answer through oskaro within 15 s");
    }

private:
    static bool told(const Card& card, const char* why) {
        std::fprintf(stderr, "capture_cost: the card %s behind oskaro: %s\n", card.name, why);
        return false;
    }

    readerproto::ClientLink& client_;
    std::unique_ptr<Child> emulator_;
    const Card* serving_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5000;
    int warmup = 500;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
        else if (argument == "--warmup" && i + 1 < argc) warmup = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: capture_cost [--rounds N] [--warmup N]\n");
            return 2;
        }
    }
    rounds = std::max(rounds, kBlocks);
    platform::start_network();
    if (std::filesystem::exists("/run/pcscd/pcscd.comm")) {
        std::fprintf(stderr, "capture_cost: a pcscd runs here already; use bench/capture_cost/run\n");
        return 1;
    }
    char folder_pattern[] = "/tmp/capture-cost-XXXXXX";
    if (::mkdtemp(folder_pattern) == nullptr) return 1;
    const std::filesystem::path folder = folder_pattern;

    const Command commands[] = {
        {"UPDATE BINARY 2", {0x00, 0xD6, 0x00, 0x00, 0x02, 0x00, 0x00}, {0x90, 0x00}},
        {"READ BINARY 256",
         {0x00, 0xB0, 0x00, 0x00, 0x00},
         [] {
             Bytes reply(256, 0x00);
             reply.push_back(0x90);
             reply.push_back(0x00);
             return reply;
         }()},
    };
    // The replayed card's recording: every command each path sends it, in order, for each
    // connection (a power-up each): the raw client's and the driver's.
    {
        std::ofstream recording(folder / "replay.txt");
        const int per_command = warmup + rounds / kBlocks * kBlocks;
        for (const char* power_up : {"#1", "#2"}) {
            recording << "// ATR 3B 00, power-up " << power_up << "\n";
            for (const Command& command : commands)
                for (int i = 0; i < per_command; ++i)
                    recording << hex_line(command.bytes) << "\n/= " << hex_line(command.reply) << "\n";
        }
    }
    // The reader path's card is started again for each of its blocks, each time with one
    // connection (oskaro's) and one command: a power-up of that command, as many as it gets.
    const int per_start = 1 + std::max(warmup, kSwapWarmup + rounds / kBlocks) + 100;
    for (std::size_t c = 0; c < std::size(commands); ++c) {
        std::ofstream recording(folder / ("reader-replay-" + std::to_string(c) + ".txt"));
        recording << "// ATR 3B 00, power-up #1\n";
        for (int i = 0; i < per_start; ++i)
            recording << hex_line(commands[c].bytes) << "\n/= " << hex_line(commands[c].reply) << "\n";
    }
    const std::vector<Card> cards{
        {"plain", 2030, {}},
        {"--capture", 2031, {"--capture", (folder / "capture.pcapng").string()}},
        {"--record", 2032, {"--record", (folder / "record.txt").string()}},
        {"--replay", 2033, {"--replay", (folder / "replay.txt").string()}},
    };
    // The same four behind oskaro, one command's replay each.
    std::vector<std::vector<Card>> reader_cards;
    for (std::size_t c = 0; c < std::size(commands); ++c)
        reader_cards.push_back({
            {"plain", kReaderCardPort, {}},
            {"--capture", kReaderCardPort, {"--capture", (folder / "reader-capture.pcapng").string()}},
            {"--record", kReaderCardPort, {"--record", (folder / "reader-record.txt").string()}},
            {"--replay",
             kReaderCardPort,
             {"--replay", (folder / ("reader-replay-" + std::to_string(c) + ".txt")).string()}},
        });
    {
        // pcscd reads every file of its configuration folder as reader entries.
        std::filesystem::create_directory(folder / "readers");
        std::ofstream config(folder / "readers" / "kit");
        for (const Card& card : cards)
            config << "FRIENDLYNAME \"Kit " << card.port << "\"\nDEVICENAME raw:127.0.0.1:" << card.port
                   << "\nLIBPATH " KIT_IFD_PATH "\n\n";
        // The driver's own capture, in front of the plain card.
        config << "FRIENDLYNAME \"Kit Driver\"\nDEVICENAME raw:127.0.0.1:" << cards[0].port
               << "/capture=" << (folder / "driver.pcapng").string() << "\nLIBPATH " KIT_IFD_PATH "\n\n";
    }

    int status = 1;
    {
        std::vector<std::unique_ptr<Child>> emulators;
        for (std::size_t i = 0; i < cards.size(); ++i)
            emulators.push_back(start_cardemu(cards[i], static_cast<std::uint16_t>(2050 + i)));
        Oskaro oskaro;
        readerproto::ClientLink reader_client;
        ReaderSlot slot(reader_client);
        // The raw clients connect first: each is its card's first power-up.
        std::vector<platform::Socket> raw;
        for (const Card& card : cards) raw.push_back(connect_to(card.port));
        if (std::any_of(raw.begin(), raw.end(), [](const platform::Socket& s) { return !s.valid(); })) {
            std::fprintf(stderr, "capture_cost: a cardemu did not come up\n");
            return 1;
        }
        Child pcscd({"pcscd", "--foreground", "--config", (folder / "readers").string()});
        SCARDCONTEXT context = 0;
        auto until = Clock::now() + 30s;
        while (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) {
            if (Clock::now() > until) {
                std::fprintf(stderr, "capture_cost: pcscd did not start\n");
                return 1;
            }
            std::this_thread::sleep_for(100ms);
        }
        std::vector<SCARDHANDLE> handles;
        std::vector<std::string> friendly_names;
        for (const Card& card : cards) friendly_names.push_back("Kit " + std::to_string(card.port));
        friendly_names.push_back("Kit Driver");
        for (const std::string& friendly : friendly_names) {
            SCARDHANDLE handle = 0;
            DWORD protocol = 0;
            while (Clock::now() < until + 30s) {
                const std::string reader = reader_named(context, friendly);
                if (!reader.empty() && SCardConnect(context, reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0,
                                                    &handle, &protocol) == SCARD_S_SUCCESS)
                    break;
                std::this_thread::sleep_for(100ms);
            }
            if (handle == 0) {
                std::fprintf(stderr, "capture_cost: no card in the reader %s\n", friendly.c_str());
                SCardReleaseContext(context);
                return 1;
            }
            handles.push_back(handle);
        }

        std::printf(
            "Capture and record cost: %d round trips measured after %d warm-up per path, one client, loopback, "
            "%d blocks\n",
            rounds, warmup, kBlocks);
        std::printf("%-30s %-16s %10s %10s\n", "path", "command", "median us", "p99 us");
        bool within = true;
        std::string summary;
        for (const Command& command : commands) {
            std::array<std::uint8_t, 512> buffer{};
            std::array<BYTE, MAX_BUFFER_SIZE> reply{};
            std::vector<Path> paths;
            for (std::size_t i = 0; i < cards.size(); ++i) {
                paths.emplace_back(std::string("raw link, ") + cards[i].name, [&, i] {
                    return raw_exchange(raw[i].handle(), command.bytes, buffer) ==
                           static_cast<int>(command.reply.size());
                });
            }
            for (std::size_t i = 0; i < cards.size(); ++i) {
                paths.emplace_back(std::string("PC/SC, ") + cards[i].name, [&, i] {
                    DWORD length = reply.size();
                    return SCardTransmit(handles[i], SCARD_PCI_T0, command.bytes.data(),
                                         static_cast<DWORD>(command.bytes.size()), nullptr, reply.data(),
                                         &length) == SCARD_S_SUCCESS &&
                           length == command.reply.size();
                });
            }
            paths.emplace_back("PC/SC, driver's capture", [&] {
                DWORD length = reply.size();
                return SCardTransmit(handles.back(), SCARD_PCI_T0, command.bytes.data(),
                                     static_cast<DWORD>(command.bytes.size()), nullptr, reply.data(),
                                     &length) == SCARD_S_SUCCESS &&
                       length == command.reply.size();
            });
            const std::size_t reader_base = paths.size();
            const std::vector<Card>& behind = reader_cards[static_cast<std::size_t>(&command - commands)];
            for (const Card& card : behind) {
                paths.emplace_back(
                    std::string("reader, ") + card.name,
                    [&] {
                        const readerproto::ClientReply got = reader_client.transmit(command.bytes, reply, kReaderBound);
                        return got.outcome == readerproto::ClientOutcome::Answered &&
                               got.length == command.reply.size();
                    },
                    [&slot, &card, &command] { return slot.serve(card, command); });
            }
            measure(paths, rounds, warmup);
            std::vector<Figures> f;
            for (Path& path : paths) {
                f.push_back(path.failed ? Figures{0, 0, true} : figures_of(path.samples));
                if (f.back().failed) std::printf("%-30s %-16s %10s\n", path.name.c_str(), command.name, "FAILED");
                else
                    std::printf("%-30s %-16s %10.1f %10.1f\n", path.name.c_str(), command.name, f.back().median_us,
                                f.back().p99_us);
            }
            if (std::any_of(f.begin(), f.end(), [](const Figures& x) { return x.failed; })) {
                within = false;
                continue;
            }
            // The raw link is no path a user takes: its ratios are told, not held to the target
            // (its round trip is too short to hide a file write).
            for (std::size_t base : {reader_base, cards.size(), std::size_t{0}}) {
                const bool held = base != 0;
                const double capture = paired_ratio(paths[base + 1], paths[base]);
                const double record = paired_ratio(paths[base + 2], paths[base]);
                const double replay = paired_ratio(paths[base + 3], paths[base]);
                within =
                    within && (!held || (capture <= kTapTarget && record <= kTapTarget)) && replay <= kReplayTarget;
                char line[300];
                std::snprintf(line, sizeof line,
                              "%-16s %-9s capture/plain x%.3f, record/plain x%.3f (%s); replay/plain x%.3f (target "
                              "<= %.2f)\n",
                              command.name,
                              base == reader_base ? "reader"
                              : held              ? "PC/SC"
                                                  : "raw link",
                              capture, record, held ? "targets <= 1.05" : "told only", replay, kReplayTarget);
                summary += line;
            }
            const double driver = paired_ratio(paths[2 * cards.size()], paths[cards.size()]);
            within = within && driver <= kTapTarget;
            char line[200];
            std::snprintf(line, sizeof line, "%-16s %-9s driver's capture/plain x%.3f (target <= %.2f)\n", command.name,
                          "PC/SC", driver, kTapTarget);
            summary += line;
        }
        std::printf("\n%s%s\n", summary.c_str(), within ? "within target" : "NOT within target");
        for (SCARDHANDLE handle : handles) SCardDisconnect(handle, SCARD_LEAVE_CARD);
        SCardReleaseContext(context);
        status = within ? 0 : 3;
    }
    std::filesystem::remove_all(folder);
    return status;
}
