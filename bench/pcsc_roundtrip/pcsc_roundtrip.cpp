// APDU round trips of a PC/SC client through pcscd, by four paths measured in the same run
// against the same cardemu:
//   driver   client -> pcscd -> libkit_ifd (raw link) -> cardemu
//   vpcd     client -> pcscd -> the packaged vpcd driver -> vpcd framing adapter (here) -> cardemu,
//            once with the adapter acknowledging at once (the least this chain can cost) and
//            once as a plain client would (what its users see)
//   raw      the same exchange straight on 127.0.0.1:2020, no pcscd
//   null     client -> pcscd -> libkit_ifd with DEVICENAME null: (no I/O): pcscd's own cost
// The floor of the driver path is raw + null. Paths take turns in blocks, so a noisy moment
// of the shared machine falls on all of them alike.
//
// Needs the fixed ports and pcscd's fixed socket: run it through bench/pcsc_roundtrip/run,
// which puts it in private network and mount namespaces.
//   pcsc_roundtrip [--rounds N] [--warmup N] [--vpcd-entry FILE]
#include "bench/support/pcsc_client.h"
#include "bench/support/quiet_child.h"
#include "bench/support/timed_paths.h"

#include "cardlink/connect.h"
#include "cardlink/exchange.h"
#include "platform/socket.h"

#include <winscard.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using benchsupport::Clock;
using benchsupport::Figures;
using benchsupport::TimedPath;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

constexpr std::uint16_t kCardPort = platform::kRawLinkPort;
// The port of the packaged vpcd entry (DEVICENAME /dev/null:0x8C7B).
constexpr std::uint16_t kVpcdPort = 0x8C7B;
constexpr int kBlocks = 10;
// The plain-client vpcd chain waits on delayed acknowledgements: it runs a 25th of the rounds.
constexpr int kSlowShare = 25;

using Child = benchsupport::QuietChild;

platform::Socket connect_to(std::uint16_t port) {
    platform::Socket socket = platform::open_tcp_socket();
    if (!socket.valid()) return {};
    auto connected = cardlink::connect_with_timeout(socket.handle(), platform::loopback(port), 1000ms);
    if (!connected || connected.value() != cardlink::ConnectProgress::Connected) return {};
    return socket;
}

// The raw card link's exchange, as the driver and the programs make it.
int raw_exchange(platform::SocketHandle link, const Bytes& command, std::array<std::uint8_t, 512>& buffer) {
    std::copy(command.begin(), command.end(), buffer.begin());
    cardlink::LentSocket guard(link);
    return cardlink::exchange_apdu(guard, buffer, static_cast<int>(command.size()),
                                   cardlink::ReceiveArea::CallerBuffer);
}

enum class Acknowledgement { Delayed, Prompt };

bool receive_exactly(platform::SocketHandle link, std::span<std::uint8_t> into,
                     Acknowledgement acknowledgement = Acknowledgement::Delayed) {
    std::size_t total = 0;
    while (total < into.size()) {
        long count = platform::receive_some(link, into.subspan(total));
        if (count <= 0) return false;
        if (acknowledgement == Acknowledgement::Prompt) platform::acknowledge_promptly(link);
        total += static_cast<std::size_t>(count);
    }
    return true;
}

// The card side of vpcd: every message is a 2-byte big-endian length and that many bytes.
// A 1-byte message is a control (power off 00, power on 01, reset 02, ATR request 04; only
// the ATR request is answered); anything longer is a command APDU, answered by the card.
//
// vpcd sends a message's length and its bytes in two sends with Nagle's algorithm on, so the
// second send waits for the acknowledgement of the first, which a plain client delays (up
// to 40 ms). With prompt acknowledgements the adapter takes that wait out of the chain,
// which is then as fast as this chain can be; both are measured.
class VpcdAdapter {
public:
    VpcdAdapter() : thread_([this] { run(); }) {}
    void set_acknowledgement(Acknowledgement acknowledgement) { acknowledgement_ = acknowledgement; }
    ~VpcdAdapter() {
        stopping_ = true;
        if (vpcd_.valid()) platform::shutdown_both(vpcd_.handle());
        thread_.join();
    }

private:
    static constexpr std::uint8_t kAtrRequest = 0x04;

    void run() {
        while (!stopping_ && !vpcd_.valid()) {
            vpcd_ = connect_to(kVpcdPort);
            if (!vpcd_.valid()) std::this_thread::sleep_for(100ms);
        }
        platform::Socket card = connect_to(kCardPort);
        std::array<std::uint8_t, 2 + 512> message{};
        std::array<std::uint8_t, 512> buffer{};
        while (!stopping_) {
            Acknowledgement acknowledgement = acknowledgement_;
            if (!receive_exactly(vpcd_.handle(), std::span(message).first(2), acknowledgement)) return;
            std::size_t length = std::size_t{message[0]} << 8 | message[1];
            if (length > 512 ||
                !receive_exactly(vpcd_.handle(), std::span(message).subspan(2, length), acknowledgement))
                return;
            Bytes reply;
            if (length == 1) {
                if (message[2] == kAtrRequest) reply = {0x3B, 0x00};
                else continue;
            } else {
                int got = raw_exchange(
                    card.handle(), Bytes(message.begin() + 2, message.begin() + 2 + static_cast<long>(length)), buffer);
                if (got < 0) return;
                reply.assign(buffer.begin(), buffer.begin() + got);
            }
            Bytes framed{static_cast<std::uint8_t>(reply.size() >> 8), static_cast<std::uint8_t>(reply.size() & 0xFF)};
            framed.insert(framed.end(), reply.begin(), reply.end());
            if (!platform::send_all(vpcd_.handle(), framed)) return;
        }
    }

    std::atomic<bool> stopping_{false};
    std::atomic<Acknowledgement> acknowledgement_{Acknowledgement::Delayed};
    platform::Socket vpcd_;
    std::thread thread_;
};

bool wait_for_readers(SCARDCONTEXT context, const std::vector<std::string>& readers) {
    std::vector<SCARD_READERSTATE> states(readers.size());
    auto until = Clock::now() + 30s;
    while (Clock::now() < until) {
        for (std::size_t i = 0; i < readers.size(); ++i) {
            states[i] = {};
            states[i].szReader = readers[i].c_str();
            states[i].dwCurrentState = SCARD_STATE_UNAWARE;
        }
        if (SCardGetStatusChange(context, 0, states.data(), static_cast<DWORD>(states.size())) == SCARD_S_SUCCESS &&
            std::all_of(states.begin(), states.end(),
                        [](const SCARD_READERSTATE& s) { return (s.dwEventState & SCARD_STATE_PRESENT) != 0; }))
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

void print_row(const char* path, const char* command, const Figures& f) {
    if (f.failed) {
        std::printf("%-32s %-16s %10s\n", path, command, "FAILED");
        return;
    }
    std::printf("%-32s %-16s %10.1f %10.1f %14.0f\n", path, command, f.median_us, f.p99_us, f.per_second);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5000;
    int warmup = 500;
    std::string vpcd_entry = "/etc/reader.conf.d/vpcd";
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
        else if (argument == "--warmup" && i + 1 < argc) warmup = std::atoi(argv[++i]);
        else if (argument == "--vpcd-entry" && i + 1 < argc) vpcd_entry = argv[++i];
        else {
            std::fprintf(stderr, "usage: pcsc_roundtrip [--rounds N] [--warmup N] [--vpcd-entry FILE]\n");
            return 2;
        }
    }
    platform::start_network();
    if (std::filesystem::exists("/run/pcscd/pcscd.comm")) {
        std::fprintf(stderr, "pcsc_roundtrip: a pcscd runs here already; use bench/pcsc_roundtrip/run\n");
        return 1;
    }
    const std::string vpcd_name = benchsupport::friendly_name(vpcd_entry);
    if (vpcd_name.empty()) {
        std::fprintf(stderr, "pcsc_roundtrip: no FRIENDLYNAME in %s (is vsmartcard-vpcd installed?)\n",
                     vpcd_entry.c_str());
        return 1;
    }

    // The kit's two readers, then vpcd's entry exactly as packaged.
    char folder_pattern[] = "/tmp/pcsc-roundtrip-XXXXXX";
    if (::mkdtemp(folder_pattern) == nullptr) return 1;
    const std::filesystem::path folder = folder_pattern;
    {
        std::ofstream config(folder / "readers");
        config << "FRIENDLYNAME \"Kit Raw\"\nDEVICENAME raw:127.0.0.1:2020\nLIBPATH " KIT_IFD_PATH "\n\n"
               << "FRIENDLYNAME \"Kit Null\"\nDEVICENAME null:\nLIBPATH " KIT_IFD_PATH "\n\n"
               << std::ifstream(vpcd_entry).rdbuf() << "\n";
    }

    int status = 1;
    {
        Child emulator({CARDEMU_PATH});
        Child pcscd({"pcscd", "--foreground", "--config", folder.string()});
        VpcdAdapter adapter;

        const auto started = benchsupport::establish_context();
        if (!started) {
            std::fprintf(stderr, "pcsc_roundtrip: pcscd did not start\n");
            return 1;
        }
        const SCARDCONTEXT context = *started;
        platform::Socket raw = connect_to(kCardPort);
        std::vector<std::string> readers;
        const auto until = Clock::now() + benchsupport::kPcscWait;
        while (Clock::now() < until) {
            readers = {pcscclient::reader_named(context, "Kit Raw"), pcscclient::reader_named(context, "Kit Null"),
                       pcscclient::reader_named(context, vpcd_name)};
            if (std::none_of(readers.begin(), readers.end(), [](const std::string& name) { return name.empty(); }))
                break;
            std::this_thread::sleep_for(100ms);
        }
        if (!wait_for_readers(context, readers) || !raw.valid()) {
            std::fprintf(stderr, "pcsc_roundtrip: the readers or the card did not come up\n");
            SCardReleaseContext(context);
            return 1;
        }

        auto connect = [&](const std::string& reader) {
            SCARDHANDLE card = 0;
            DWORD protocol = 0;
            if (SCardConnect(context, reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0, &card, &protocol) !=
                SCARD_S_SUCCESS)
                std::fprintf(stderr, "pcsc_roundtrip: cannot connect to %s\n", reader.c_str());
            return card;
        };
        SCARDHANDLE kit = connect(readers[0]);
        SCARDHANDLE null = connect(readers[1]);
        SCARDHANDLE vpcd = connect(readers[2]);

        struct Command {
            const char* name;
            Bytes bytes;
            std::size_t reply_length;
        };
        const Command commands[] = {
            {"7-byte command", {0x00, 0xD6, 0x00, 0x00, 0x02, 0xAA, 0xBB}, 2},
            {"READ BINARY 256", {0x00, 0xB0, 0x00, 0x00, 0x00}, 258},
        };
        std::printf("APDU round trips: %d measured after %d warm-up per path, one client, loopback, %d blocks\n",
                    rounds, warmup, kBlocks);
        std::printf("%-32s %-16s %10s %10s %14s\n", "path", "command", "median us", "p99 us", "round trips/s");
        bool within = true;
        std::ostringstream summary;
        for (const Command& command : commands) {
            std::array<BYTE, MAX_BUFFER_SIZE> reply{};
            std::array<std::uint8_t, 512> buffer{};
            auto through = [&](SCARDHANDLE card) {
                return [&, card] {
                    return benchsupport::transmit_expecting(card, SCARD_PCI_T0, command.bytes, reply,
                                                            command.reply_length);
                };
            };
            auto acknowledge = [&](Acknowledgement acknowledgement) {
                return [&adapter, acknowledgement] { adapter.set_acknowledgement(acknowledgement); };
            };
            std::vector<TimedPath> paths;
            paths.emplace_back("pcscd -> driver -> cardemu", through(kit));
            paths.emplace_back("vpcd chain, prompt acks", through(vpcd), acknowledge(Acknowledgement::Prompt));
            paths.emplace_back("raw client on 2020", [&] {
                return raw_exchange(raw.handle(), command.bytes, buffer) == static_cast<int>(command.reply_length);
            });
            paths.emplace_back("pcscd -> driver (null:, no I/O)", through(null));
            paths.emplace_back("vpcd chain, plain client", through(vpcd), acknowledge(Acknowledgement::Delayed),
                               kSlowShare);
            benchsupport::measure_in_blocks(paths, rounds, warmup, kBlocks);
            std::vector<Figures> f;
            for (const TimedPath& path : paths) {
                f.push_back(benchsupport::figures_of(path));
                print_row(path.name.c_str(), command.name, f.back());
            }
            if (std::any_of(f.begin(), f.end(), [](const Figures& x) { return x.failed; })) {
                within = false;
                continue;
            }
            double faster = f[4].median_us / f[0].median_us;
            double faster_than_tuned = f[1].median_us / f[0].median_us;
            double floor_median = f[2].median_us + f[3].median_us;
            double floor_p99 = f[2].p99_us + f[3].p99_us;
            double over_floor = f[0].median_us / floor_median;
            within = within && faster >= 2.0 && over_floor <= 1.5;
            char line[400];
            std::snprintf(
                line, sizeof line,
                "%-16s vpcd (plain client)/driver median x%.2f (target >= 2); vpcd (prompt acks)/driver median "
                "x%.2f p99 x%.2f; driver/(raw+null) median x%.2f p99 x%.2f (target <= 1.5)\n",
                command.name, faster, faster_than_tuned, f[1].p99_us / f[0].p99_us, over_floor,
                f[0].p99_us / floor_p99);
            summary << line;
        }
        std::printf("\n%s%s\n", summary.str().c_str(), within ? "within target" : "NOT within target");
        for (SCARDHANDLE card : {kit, null, vpcd}) SCardDisconnect(card, SCARD_LEAVE_CARD);
        SCardReleaseContext(context);
        status = within ? 0 : 3;
    }
    std::filesystem::remove_all(folder);
    return status;
}
