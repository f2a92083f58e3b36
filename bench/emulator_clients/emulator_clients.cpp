// Many clients connecting at once and doing round trips against cardemu, measured against a
// baseline in the same run: a minimal thread-per-connection server written here (backlog 512,
// one blocking thread per client that reads a command and sends a reply of the same length
// as cardemu's). For each number of clients, all connect at the same moment and then send
// their commands and await each reply until the time is up: READ BINARY of 16 bytes alone
// (--mix read, the default), or the mix real clients send (--mix real: SELECT, READ BINARY,
// UPDATE BINARY, VERIFY in turn, most of which may change the card).
//
//   emulator_clients [--seconds S] [--rounds N] [--counts 1,16,64,256] [--cardemu PATH]
//                    [--card memory|filesystem] [--mix read|real]
//
// Both servers listen on ephemeral loopback ports, each in a process of its own. Rounds are
// interleaved (each count against both servers, then the next); the round of median
// throughput is reported, with the median and the worst of the rounds' slowest connects.
// This is a measuring tool, so it uses plain POSIX sockets.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Command {
    std::vector<std::uint8_t> bytes;
    std::size_t reply_length = 2;
};

// The commands of one client, sent in turn. Every reply ends in 90 00 on the card the mix is
// for, except VERIFY on the memory card (6D 00: it has no PINs), which costs the same.
std::vector<Command> commands_for(std::string_view card, std::string_view mix) {
    const bool filesystem = card == "filesystem";
    // READ BINARY 16: of the memory, or of the current DF's EF with SFI 1.
    Command read{{0x00, 0xB0, static_cast<std::uint8_t>(filesystem ? 0x81 : 0x00), 0x00, 0x10}, 16 + 2};
    if (mix != "real") return {read};
    Command select = filesystem ? Command{{0x00, 0xA4, 0x08, 0x0C, 0x04, 0x50, 0x00, 0x01, 0x01}, 2}
                                : Command{{0x00, 0xA4, 0x00, 0x0C, 0x02, 0x00, 0x01}, 2};
    Command update{{0x00, 0xD6, 0x00, 0x00, 0x10}, 2};
    update.bytes.insert(update.bytes.end(), 16, 0x5A);
    Command verify{{0x00, 0x20, 0x00, 0x01, 0x04, 0x31, 0x32, 0x33, 0x34}, 2};
    return {select, read, update, verify};
}

std::vector<Command> g_commands;  // set once in main, before any thread
constexpr int kBaselineBacklog = 512;
// Lets the servers see the previous clients go before the next count connects.
constexpr auto kSettle = std::chrono::milliseconds(300);

int tcp_socket() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    if (fd >= 0) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool send_exactly(int fd, const std::uint8_t* bytes, std::size_t length) {
    while (length > 0) {
        ssize_t sent = ::send(fd, bytes, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool receive_exactly(int fd, std::uint8_t* into, std::size_t length) {
    while (length > 0) {
        ssize_t got = ::recv(fd, into, length, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        into += got;
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

// The baseline server, run in a child process until it is killed.
[[noreturn]] void serve_minimal(int listener) {
    for (;;) {
        int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        int on = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::thread([client] {
            // The header, then Lc data bytes for a command that has them; the reply as long
            // as cardemu's: P3 + 2 for READ BINARY, SW1 SW2 for the rest.
            std::array<std::uint8_t, 5 + 255> command{};
            std::array<std::uint8_t, 256 + 2> reply{};
            for (;;) {
                if (!receive_exactly(client, command.data(), 5)) break;
                const bool reads = command[1] == 0xB0;
                if (!reads && command[4] > 0 && !receive_exactly(client, command.data() + 5, command[4])) break;
                const std::size_t length = reads ? std::size_t{command[4]} + 2 : 2;
                reply[length - 2] = 0x90;
                if (!send_exactly(client, reply.data(), length)) break;
            }
            ::close(client);
        }).detach();
    }
}

// A server process: the baseline forked from here, or cardemu.
class ServerProcess {
public:
    static ServerProcess minimal() {
        ServerProcess server;
        int listener = tcp_socket();
        sockaddr_in address = loopback(0);
        socklen_t size = sizeof address;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, kBaselineBacklog) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return server;
        server.pid_ = ::fork();
        if (server.pid_ == 0) serve_minimal(listener);
        ::close(listener);
        server.port_ = ntohs(address.sin_port);
        return server;
    }

    // cardemu on a free port; it names the port on its first line.
    static ServerProcess cardemu(const std::string& path, const std::string& card) {
        ServerProcess server;
        int out[2];
        if (::pipe(out) != 0) return server;
        server.pid_ = ::fork();
        if (server.pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            ::execl(path.c_str(), path.c_str(), "--port", "0", "--framed-port", "0", "--card", card.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // Its raw link's port is on the line that says the card is ready, the last it prints
        // without --log.
        constexpr std::string_view kReady = "card ready on 127.0.0.1:";
        std::string line;
        for (int lines = 0; lines < 4 && line.find(kReady) == std::string::npos; ++lines) {
            line.clear();
            char c;
            while (line.size() < 200 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        }
        ::close(out[0]);
        if (auto at = line.find(kReady); at != std::string::npos)
            server.port_ = static_cast<std::uint16_t>(std::atoi(line.c_str() + at + kReady.size()));
        return server;
    }

    ServerProcess(ServerProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)), port_(other.port_) {}
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    ServerProcess& operator=(ServerProcess&&) = delete;
    ~ServerProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    std::uint16_t port() const { return port_; }

private:
    ServerProcess() = default;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

struct ClientResult {
    double connect_ms = 0;
    long round_trips = 0;
    std::vector<float> samples_us;
    bool failed = false;
};

void run_client(std::uint16_t port, std::latch& start, const Clock::time_point& deadline, ClientResult& result) {
    result.samples_us.reserve(1 << 16);
    start.arrive_and_wait();
    const auto connect_start = Clock::now();
    int fd = tcp_socket();
    sockaddr_in address = loopback(port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        result.failed = true;
        if (fd >= 0) ::close(fd);
        return;
    }
    result.connect_ms = std::chrono::duration<double, std::milli>(Clock::now() - connect_start).count();
    std::array<std::uint8_t, 256 + 2> reply{};
    for (std::size_t next = 0; Clock::now() < deadline; next = (next + 1) % g_commands.size()) {
        const Command& command = g_commands[next];
        const auto sent_at = Clock::now();
        if (!send_exactly(fd, command.bytes.data(), command.bytes.size()) ||
            !receive_exactly(fd, reply.data(), command.reply_length) ||
            (reply[command.reply_length - 2] != 0x90 && command.bytes[1] != 0x20)) {
            result.failed = true;
            break;
        }
        result.samples_us.push_back(std::chrono::duration<float, std::micro>(Clock::now() - sent_at).count());
        ++result.round_trips;
    }
    ::close(fd);
}

struct Figures {
    double slowest_connect_ms = 0;
    double worst_connect_ms = 0;  // over every round, for the summary
    double per_second = 0;
    double p99_us = 0;
    double p999_us = 0;
    int failed = 0;
};

Figures measure(std::uint16_t port, int clients, double seconds) {
    std::vector<ClientResult> results(static_cast<std::size_t>(clients));
    std::latch start(clients + 1);
    Clock::time_point deadline;
    std::vector<std::thread> threads;
    for (auto& result : results) threads.emplace_back([&, port] { run_client(port, start, deadline, result); });
    deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    start.arrive_and_wait();  // publishes the deadline to every client
    for (auto& thread : threads) thread.join();

    Figures figures;
    std::vector<float> samples;
    long round_trips = 0;
    for (const auto& result : results) {
        figures.slowest_connect_ms = std::max(figures.slowest_connect_ms, result.connect_ms);
        figures.failed += result.failed ? 1 : 0;
        round_trips += result.round_trips;
        samples.insert(samples.end(), result.samples_us.begin(), result.samples_us.end());
    }
    figures.per_second = static_cast<double>(round_trips) / seconds;
    if (!samples.empty()) {
        auto p99 = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() * 99 / 100);
        std::nth_element(samples.begin(), p99, samples.end());
        figures.p99_us = *p99;
        auto p999 = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() * 999 / 1000);
        std::nth_element(samples.begin(), p999, samples.end());
        figures.p999_us = *p999;
    }
    return figures;
}

// The round of median throughput, with the median and the worst of every round's slowest connect.
Figures median_round(std::vector<Figures> rounds) {
    std::vector<double> connects;
    double worst = 0;
    int failed = 0;
    for (const Figures& round : rounds) {
        connects.push_back(round.slowest_connect_ms);
        worst = std::max(worst, round.slowest_connect_ms);
        failed = std::max(failed, round.failed);
    }
    std::sort(connects.begin(), connects.end());
    std::sort(rounds.begin(), rounds.end(),
              [](const Figures& a, const Figures& b) { return a.per_second < b.per_second; });
    Figures median = rounds[rounds.size() / 2];
    median.slowest_connect_ms = connects[connects.size() / 2];
    median.worst_connect_ms = worst;
    median.failed = failed;
    return median;
}

std::vector<int> parse_counts(const char* text) {
    std::vector<int> counts;
    for (const char* at = text; *at;) {
        int count = std::atoi(at);
        if (count > 0) counts.push_back(count);
        const char* comma = std::strchr(at, ',');
        if (!comma) break;
        at = comma + 1;
    }
    return counts;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 0.3;
    int rounds = 15;
    std::vector<int> counts{1, 16, 64, 256};
    std::string card = "memory";
    std::string mix = "read";
#ifdef CARDEMU_PATH
    std::string cardemu_path = CARDEMU_PATH;
#else
    std::string cardemu_path;
#endif
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string_view option = argv[i];
        if (option == "--seconds") seconds = std::max(0.1, std::atof(argv[i + 1]));
        else if (option == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--counts") counts = parse_counts(argv[i + 1]);
        else if (option == "--cardemu") cardemu_path = argv[i + 1];
        else if (option == "--card") card = argv[i + 1];
        else if (option == "--mix") mix = argv[i + 1];
        else {
            std::fprintf(stderr,
                         "usage: emulator_clients [--seconds S] [--rounds N] [--counts 1,16,64,256] [--cardemu PATH] "
                         "[--card memory|filesystem] [--mix read|real]\n");
            return 2;
        }
    }
    if (cardemu_path.empty() || counts.empty()) {
        std::fprintf(stderr, "emulator_clients: the path of cardemu and at least one count are needed\n");
        return 2;
    }
    g_commands = commands_for(card, mix);
    // Forked before any thread starts.
    ServerProcess baseline = ServerProcess::minimal();
    ServerProcess cardemu = ServerProcess::cardemu(cardemu_path, card);
    if (baseline.port() == 0 || cardemu.port() == 0) {
        std::fprintf(stderr, "emulator_clients: a server did not start\n");
        return 1;
    }

    std::vector<std::vector<Figures>> baseline_rounds(counts.size()), cardemu_rounds(counts.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < counts.size(); ++i) {
            baseline_rounds[i].push_back(measure(baseline.port(), counts[i], seconds));
            std::this_thread::sleep_for(kSettle);
            cardemu_rounds[i].push_back(measure(cardemu.port(), counts[i], seconds));
            std::this_thread::sleep_for(kSettle);
        }
    }

    std::printf("%s round trips on the %s card, %.1f s per run, median of %d interleaved rounds, loopback\n",
                mix == "real" ? "SELECT, READ, UPDATE, VERIFY" : "READ BINARY 16", card.c_str(), seconds, rounds);
    std::printf("%8s %-16s %24s %15s %10s %10s %7s\n", "clients", "server", "slowest connect ms (worst)",
                "round trips/s", "p99 us", "p99.9 us", "failed");
    bool within = true;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const Figures base = median_round(baseline_rounds[i]);
        const Figures emu = median_round(cardemu_rounds[i]);
        std::printf("%8d %-16s %15.2f (%6.1f) %15.0f %10.1f %10.1f %7d\n", counts[i], "minimal server",
                    base.slowest_connect_ms, base.worst_connect_ms, base.per_second, base.p99_us, base.p999_us,
                    base.failed);
        std::printf("%8d %-16s %15.2f (%6.1f) %15.0f %10.1f %10.1f %7d\n", counts[i], "cardemu", emu.slowest_connect_ms,
                    emu.worst_connect_ms, emu.per_second, emu.p99_us, emu.p999_us, emu.failed);
        const double ratio = emu.per_second / base.per_second;
        std::printf("%8s cardemu against the minimal server: round trips x%.2f, p99 x%.2f\n", "", ratio,
                    emu.p99_us / base.p99_us);
        within = within && ratio >= 0.9 && emu.slowest_connect_ms < 50 && emu.failed == 0;
    }
    std::printf(
        "%s (target: at least x0.90 of the round trips, slowest connect under 50 ms in the median round, no "
        "failures)\n",
        within ? "within target" : "NOT within target");
    return 0;
}
