// PC/SC round trips through pcscd by two paths to the same kind of card, measured in the same
// run and taking turns in blocks, so that a noisy moment of the shared machine falls on both:
//   vpcd     client -> pcscd -> Debian's vpcd driver -> cardemu --vicc (memory card)
//   driver   client -> pcscd -> libkit_ifd (raw link) -> cardemu (memory card)
// The kit's side of the vpcd chain sends each message in one send with TCP_NODELAY and
// acknowledges at once; vpcd's own side is as Debian ships it.
//
// Needs the fixed ports and pcscd's fixed socket: run it through bench/vpcd_roundtrip/run,
// which puts it in private network and mount namespaces.
//   vpcd_roundtrip [--rounds N] [--warmup N] [--vpcd-entry FILE]
#include "bench/support/pcsc_client.h"
#include "bench/support/quiet_child.h"
#include "bench/support/timed_paths.h"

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

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

constexpr int kBlocks = 10;

using Child = benchsupport::QuietChild;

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
            std::fprintf(stderr, "usage: vpcd_roundtrip [--rounds N] [--warmup N] [--vpcd-entry FILE]\n");
            return 2;
        }
    }
    if (std::filesystem::exists("/run/pcscd/pcscd.comm")) {
        std::fprintf(stderr, "vpcd_roundtrip: a pcscd runs here already; use bench/vpcd_roundtrip/run\n");
        return 1;
    }
    const std::string vpcd_name = benchsupport::friendly_name(vpcd_entry);
    if (vpcd_name.empty()) {
        std::fprintf(stderr, "vpcd_roundtrip: no FRIENDLYNAME in %s (is vsmartcard-vpcd installed?)\n",
                     vpcd_entry.c_str());
        return 1;
    }
    char folder_pattern[] = "/tmp/vpcd-roundtrip-XXXXXX";
    if (::mkdtemp(folder_pattern) == nullptr) return 1;
    const std::filesystem::path folder = folder_pattern;
    {
        std::ofstream config(folder / "readers");
        config << "FRIENDLYNAME \"Kit Raw\"\nDEVICENAME raw:127.0.0.1:2020\nLIBPATH " KIT_IFD_PATH "\n\n"
               << std::ifstream(vpcd_entry).rdbuf() << "\n";
    }

    int status = 1;
    {
        Child emulator({CARDEMU_PATH});
        Child pcscd({"pcscd", "--foreground", "--config", folder.string()});
        Child vicc({CARDEMU_PATH, "--vicc"});

        const auto started = benchsupport::establish_context();
        if (!started) {
            std::fprintf(stderr, "vpcd_roundtrip: pcscd did not start\n");
            return 1;
        }
        const SCARDCONTEXT context = *started;
        const SCARDHANDLE cards[] = {benchsupport::connect_when_present(context, vpcd_name, SCARD_PROTOCOL_T0),
                                     benchsupport::connect_when_present(context, "Kit Raw", SCARD_PROTOCOL_T0)};
        if (!cards[0] || !cards[1]) {
            std::fprintf(stderr, "vpcd_roundtrip: the readers or the cards did not come up\n");
            SCardReleaseContext(context);
            return 1;
        }

        struct Command {
            const char* name;
            Bytes bytes;
            std::size_t reply_length;
        };
        const Command commands[] = {
            {"7-byte command", {0x00, 0xD6, 0x00, 0x00, 0x02, 0xAA, 0xBB}, 2},
            {"READ BINARY 256", {0x00, 0xB0, 0x00, 0x00, 0x00}, 258},
        };
        std::printf("PC/SC round trips: %d measured after %d warm-up per path, one client, loopback, %d blocks\n",
                    rounds, warmup, kBlocks);
        std::printf("%-34s %-16s %10s %10s\n", "path", "command", "median us", "p99 us");
        std::string summary;
        bool all_ran = true;
        for (const Command& command : commands) {
            std::array<BYTE, MAX_BUFFER_SIZE> reply{};
            auto through = [&](SCARDHANDLE card) {
                return [&, card] {
                    return benchsupport::transmit_expecting(card, SCARD_PCI_T0, command.bytes, reply,
                                                            command.reply_length);
                };
            };
            std::vector<benchsupport::TimedPath> paths;
            paths.emplace_back("pcscd -> vpcd -> cardemu --vicc", through(cards[0]));
            paths.emplace_back("pcscd -> kit driver -> cardemu", through(cards[1]));
            benchsupport::measure_in_blocks(paths, rounds, warmup, kBlocks);
            std::vector<benchsupport::Figures> figures;
            for (const benchsupport::TimedPath& path : paths) {
                const benchsupport::Figures f = benchsupport::figures_of(path);
                if (f.failed) {
                    std::printf("%-34s %-16s %10s\n", path.name.c_str(), command.name, "FAILED");
                    all_ran = false;
                    continue;
                }
                figures.push_back(f);
                std::printf("%-34s %-16s %10.1f %10.1f\n", path.name.c_str(), command.name, f.median_us, f.p99_us);
            }
            if (figures.size() != paths.size()) continue;
            char line[200];
            std::snprintf(line, sizeof line, "%-16s vpcd chain / kit driver: median x%.2f, p99 x%.2f\n", command.name,
                          figures[0].median_us / figures[1].median_us, figures[0].p99_us / figures[1].p99_us);
            summary += line;
        }
        std::printf("\n%s", summary.c_str());
        for (SCARDHANDLE card : cards) SCardDisconnect(card, SCARD_LEAVE_CARD);
        SCardReleaseContext(context);
        status = all_ran ? 0 : 3;
    }
    std::filesystem::remove_all(folder);
    return status;
}
