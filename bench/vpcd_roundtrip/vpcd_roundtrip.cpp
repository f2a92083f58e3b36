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
#include "bench/support/quiet_child.h"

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

constexpr int kBlocks = 10;

using Child = benchsupport::QuietChild;

struct Path {
    const char* name = "";
    SCARDHANDLE card = 0;
    std::vector<double> samples;
    bool failed = false;
};

struct Figures {
    double median_us = 0;
    double p99_us = 0;
};

Figures figures_of(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[std::min(samples.size() - 1, samples.size() * 99 / 100)]};
}

std::string friendly_name(const std::string& entry_file) {
    std::ifstream in(entry_file);
    for (std::string line; std::getline(in, line);) {
        auto open = line.find('"');
        if (line.starts_with("FRIENDLYNAME") && open != std::string::npos)
            return line.substr(open + 1, line.rfind('"') - open - 1);
    }
    return {};
}

// The first reader pcscd lists whose name starts with the friendly name; empty when none yet.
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

// Connects once the reader holds a card; 0 when it does not within the bound.
SCARDHANDLE connect_when_present(SCARDCONTEXT context, const std::string& friendly) {
    const auto until = Clock::now() + 30s;
    while (Clock::now() < until) {
        const std::string reader = reader_named(context, friendly);
        SCARDHANDLE card = 0;
        DWORD protocol = 0;
        if (!reader.empty() && SCardConnect(context, reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0, &card,
                                            &protocol) == SCARD_S_SUCCESS)
            return card;
        std::this_thread::sleep_for(100ms);
    }
    return 0;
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
            std::fprintf(stderr, "usage: vpcd_roundtrip [--rounds N] [--warmup N] [--vpcd-entry FILE]\n");
            return 2;
        }
    }
    if (std::filesystem::exists("/run/pcscd/pcscd.comm")) {
        std::fprintf(stderr, "vpcd_roundtrip: a pcscd runs here already; use bench/vpcd_roundtrip/run\n");
        return 1;
    }
    const std::string vpcd_name = friendly_name(vpcd_entry);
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

        SCARDCONTEXT context = 0;
        const auto until = Clock::now() + 30s;
        while (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) {
            if (Clock::now() > until) {
                std::fprintf(stderr, "vpcd_roundtrip: pcscd did not start\n");
                return 1;
            }
            std::this_thread::sleep_for(100ms);
        }
        std::vector<Path> paths(2);
        paths[0].name = "pcscd -> vpcd -> cardemu --vicc";
        paths[1].name = "pcscd -> kit driver -> cardemu";
        paths[0].card = connect_when_present(context, vpcd_name);
        paths[1].card = connect_when_present(context, "Kit Raw");
        if (!paths[0].card || !paths[1].card) {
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
            auto trip = [&](Path& path) {
                DWORD length = reply.size();
                return SCardTransmit(path.card, SCARD_PCI_T0, command.bytes.data(),
                                     static_cast<DWORD>(command.bytes.size()), nullptr, reply.data(),
                                     &length) == SCARD_S_SUCCESS &&
                       length == command.reply_length;
            };
            for (Path& path : paths) {
                path.samples.clear();
                path.failed = false;
                for (int i = 0; i < warmup && !path.failed; ++i) path.failed = !trip(path);
            }
            for (int block = 0; block < kBlocks; ++block) {
                for (Path& path : paths) {
                    for (int i = 0; i < rounds / kBlocks && !path.failed; ++i) {
                        const auto start = Clock::now();
                        path.failed = !trip(path);
                        path.samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
                    }
                }
            }
            std::vector<Figures> figures;
            for (Path& path : paths) {
                if (path.failed || path.samples.empty()) {
                    std::printf("%-34s %-16s %10s\n", path.name, command.name, "FAILED");
                    all_ran = false;
                    continue;
                }
                figures.push_back(figures_of(path.samples));
                std::printf("%-34s %-16s %10.1f %10.1f\n", path.name, command.name, figures.back().median_us,
                            figures.back().p99_us);
            }
            if (figures.size() != paths.size()) continue;
            char line[200];
            std::snprintf(line, sizeof line, "%-16s vpcd chain / kit driver: median x%.2f, p99 x%.2f\n", command.name,
                          figures[0].median_us / figures[1].median_us, figures[0].p99_us / figures[1].p99_us);
            summary += line;
        }
        std::printf("\n%s", summary.c_str());
        for (Path& path : paths) SCardDisconnect(path.card, SCARD_LEAVE_CARD);
        SCardReleaseContext(context);
        status = all_ran ? 0 : 3;
    }
    std::filesystem::remove_all(folder);
    return status;
}
