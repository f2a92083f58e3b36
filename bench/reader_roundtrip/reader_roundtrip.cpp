// APDU round trips through oskaro (client -> 8080 -> oskaro -> 2020 -> fake card and back),
// measured against two baselines in the same run: the client straight at the fake card, and
// one bare relay written here between the client and the fake card, the same two hops as
// oskaro's path and the least a relay can do there: one thread that forwards a request and
// then its reply with blocking calls. The three paths are open at once and measured in
// interleaved chunks, so that a change in the machine's load hits all of them alike.
//
// Needs the fixed ports 2020 and 8080: run it through bench/reader_roundtrip/run, which puts
// it in a private network namespace.
//   reader_roundtrip [--rounds N] [--warmup N] [--oskaro PATH] [--fake-card PATH] [--strace FILE]
// With --strace, oskaro runs under strace (its figures are then meaningless) and the sends it
// made are summed up by size, to show that every command and reply left in one send.
#include "platform/socket.h"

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
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kCardPort = platform::kRawLinkPort;
constexpr std::uint16_t kReaderPort = platform::kReaderProtocolPort;
// The measured round trips of each path come in this many chunks, taken in turn.
constexpr int kChunks = 10;

// A child process with its output thrown away and, optionally, a pipe on its input.
class Child {
public:
    Child(std::vector<std::string> argv, const std::string& working_dir, bool pipe_stdin) {
        std::vector<char*> args;
        for (auto& arg : argv) args.push_back(arg.data());
        args.push_back(nullptr);
        int in[2] = {-1, -1};
        if (pipe_stdin && ::pipe(in) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            int null_fd = ::open("/dev/null", O_RDWR);
            ::dup2(pipe_stdin ? in[0] : null_fd, STDIN_FILENO);
            ::dup2(null_fd, STDOUT_FILENO);
            ::dup2(null_fd, STDERR_FILENO);
            if (!working_dir.empty() && ::chdir(working_dir.c_str()) != 0) ::_exit(126);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        if (pipe_stdin) {
            ::close(in[0]);
            stdin_fd_ = in[1];
        }
    }
    ~Child() {
        if (stdin_fd_ >= 0) ::close(stdin_fd_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    void write_stdin(std::string_view text) {
        if (stdin_fd_ >= 0 && ::write(stdin_fd_, text.data(), text.size()) < 0) std::perror("write");
    }
    // Waits for the child to end by itself; true when it did within the wait.
    bool wait_exit(std::chrono::milliseconds timeout) {
        auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void signal(int number) {
        if (pid_ > 0) ::kill(pid_, number);
    }

private:
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
};

platform::Socket connect_to(std::uint16_t port) {
    platform::Socket socket = platform::open_tcp_socket();
    if (socket.valid() &&
        platform::start_connect(socket.handle(), platform::loopback(port)) == platform::ConnectStart::Connected)
        return socket;
    return {};
}

platform::Socket connect_when_listening(std::uint16_t port, std::chrono::seconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (platform::Socket socket = connect_to(port); socket.valid()) return socket;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
}

bool receive_exactly(platform::SocketHandle socket, std::span<std::uint8_t> into) {
    std::size_t got = 0;
    while (got < into.size()) {
        long count = platform::receive_some(socket, into.subspan(got));
        if (count <= 0) return false;
        got += static_cast<std::size_t>(count);
    }
    return true;
}

// The baseline relay: forwards a request from the client side upstream, then the reply
// back, reply_length bytes of it, on a single thread with blocking calls, like oskaro's
// session does. Bytes pass untouched.
class Relay {
public:
    Relay(std::uint16_t upstream_port, const std::atomic<std::size_t>& reply_length)
        : upstream_port_(upstream_port), reply_length_(reply_length) {
        listener_ = platform::bind_tcp_listener(platform::loopback(0));
        if (!listener_.valid() || !platform::start_listening(listener_.handle(), 1)) return;
        port_ = platform::local_port(listener_.handle());
        thread_ = std::thread([this] { serve_one(); });
    }
    ~Relay() {
        platform::shutdown_both(listener_.handle());
        {
            std::lock_guard lock(sockets_lock_);
            stopping_ = true;
            platform::shutdown_both(downstream_);
            platform::shutdown_both(upstream_);
        }
        if (thread_.joinable()) thread_.join();
    }
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    std::uint16_t port() const { return port_; }

private:
    void serve_one() {
        auto accepted = platform::accept_connection(listener_.handle());
        if (!accepted) return;
        platform::Socket downstream = std::move(accepted->socket);
        platform::Socket upstream = connect_to(upstream_port_);
        {
            std::lock_guard lock(sockets_lock_);
            if (stopping_ || !upstream.valid()) return;
            downstream_ = downstream.handle();
            upstream_ = upstream.handle();
        }
        std::array<std::uint8_t, 4096> buffer;
        for (;;) {
            long count = platform::receive_some(downstream.handle(), buffer);
            if (count <= 0 ||
                !platform::send_all(upstream.handle(), std::span(buffer).first(static_cast<std::size_t>(count))))
                break;
            std::size_t left = reply_length_;
            while (left > 0) {
                long got =
                    platform::receive_some(upstream.handle(), std::span(buffer).first(std::min(left, buffer.size())));
                if (got <= 0 ||
                    !platform::send_all(downstream.handle(), std::span(buffer).first(static_cast<std::size_t>(got))))
                    return;
                left -= static_cast<std::size_t>(got);
            }
        }
    }

    std::uint16_t upstream_port_;
    const std::atomic<std::size_t>& reply_length_;
    std::uint16_t port_ = 0;
    platform::Socket listener_;
    std::mutex sockets_lock_;
    bool stopping_ = false;
    platform::SocketHandle downstream_ = platform::kNoSocket;
    platform::SocketHandle upstream_ = platform::kNoSocket;
    std::thread thread_;
};

struct Figures {
    double median_us = 0;
    double p99_us = 0;
    double per_second = 0;
    bool ok = false;
};

// Every round trip's time in microseconds, and the time they took together.
struct Samples {
    std::vector<double> us;
    double seconds = 0;
    bool ok = true;
};

// `rounds` round trips of request on socket, each awaiting reply_length bytes, after `warmup`
// unmeasured ones; the first reply must end with expected_tail.
void measure(platform::SocketHandle socket, const Bytes& request, std::size_t reply_length,
             std::string_view expected_tail, int warmup, int rounds, Samples& samples) {
    std::vector<std::uint8_t> reply(reply_length);
    Clock::time_point measured_start{};
    for (int i = 0; i < warmup + rounds && samples.ok; ++i) {
        if (i == warmup) measured_start = Clock::now();
        auto start = Clock::now();
        if (!platform::send_all(socket, request) || !receive_exactly(socket, reply)) {
            samples.ok = false;
            return;
        }
        auto end = Clock::now();
        if (i == 0) {
            std::string_view text(reinterpret_cast<const char*>(reply.data()), reply.size());
            if (!text.ends_with(expected_tail)) {
                std::fprintf(stderr, "unexpected reply\n");
                samples.ok = false;
                return;
            }
        }
        if (i >= warmup) samples.us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    samples.seconds += std::chrono::duration<double>(Clock::now() - measured_start).count();
}

Figures figures_of(Samples samples) {
    Figures figures;
    if (!samples.ok || samples.us.empty()) return figures;
    std::sort(samples.us.begin(), samples.us.end());
    figures.median_us = samples.us[samples.us.size() / 2];
    figures.p99_us = samples.us[std::min(samples.us.size() - 1, samples.us.size() * 99 / 100)];
    figures.per_second = static_cast<double>(samples.us.size()) / samples.seconds;
    figures.ok = true;
    return figures;
}

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

struct Command {
    const char* name;
    Bytes apdu;                // raw, as the card emulator gets it
    std::size_t reply_length;  // raw reply bytes
    std::string frame;         // the same command as a reader frame
    std::size_t frame_reply_length;
};

void print_row(const char* path, const char* command, const Figures& f) {
    if (!f.ok) {
        std::printf("%-26s %-22s %10s\n", path, command, "FAILED");
        return;
    }
    std::printf("%-26s %-22s %10.1f %10.1f %14.0f\n", path, command, f.median_us, f.p99_us, f.per_second);
}

// Sums up the socket sends of an strace log by size; writes (console output) are counted apart.
void summarise_sends(const std::string& path) {
    std::ifstream in(path);
    std::map<long, long> sizes;
    long writes = 0;
    for (std::string line; std::getline(in, line);) {
        bool is_send = line.find("sendto(") != std::string::npos || line.find("sendmsg(") != std::string::npos;
        if (!is_send) {
            if (line.find("write(") != std::string::npos) ++writes;
            continue;
        }
        auto equals = line.rfind("= ");
        if (equals == std::string::npos) continue;
        ++sizes[std::atol(line.c_str() + equals + 2)];
    }
    std::printf("\nsends made by oskaro, by size (bytes x count):");
    for (auto [size, count] : sizes) std::printf(" %ld x%ld", size, count);
    std::printf("\nconsole writes: %ld\n", writes);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 20000;
    int warmup = 2000;
#ifdef OSKARO_PATH
    std::string oskaro = OSKARO_PATH;
#else
    std::string oskaro;
#endif
#ifdef FAKE_CARD_PATH
    std::string fake_card = FAKE_CARD_PATH;
#else
    std::string fake_card;
#endif
    std::string strace_file;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string_view option = argv[i];
        if (option == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--warmup") warmup = std::max(0, std::atoi(argv[i + 1]));
        else if (option == "--oskaro") oskaro = argv[i + 1];
        else if (option == "--fake-card") fake_card = argv[i + 1];
        else if (option == "--strace") strace_file = argv[i + 1];
        else {
            std::fprintf(stderr,
                         "usage: reader_roundtrip [--rounds N] [--warmup N] [--oskaro PATH] [--fake-card PATH] "
                         "[--strace FILE]\n");
            return 2;
        }
    }
    if (oskaro.empty() || fake_card.empty()) {
        std::fprintf(stderr, "reader_roundtrip: the paths of oskaro and fake_card are needed\n");
        return 2;
    }
    platform::start_network();

    const std::string etx(1, '\x03');
    std::string read_binary_tail = "9000EB" + etx;
    const Command commands[] = {
        {"7-byte, 2-byte reply", {0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00}, 2, "6008DA00A40000023F002B" + etx, 13},
        {"READ BINARY 256", {0x00, 0xB0, 0x00, 0x00, 0x00}, 258, "6006DA00B00000000C" + etx, 525},
    };
    const std::string_view status_ok("\x90\x00", 2);

    Child card({fake_card, "--port", std::to_string(kCardPort)}, "", false);
    if (!card.started()) return 1;
    if (!connect_when_listening(kCardPort, std::chrono::seconds(10)).valid()) {
        std::fprintf(stderr, "reader_roundtrip: the fake card does not listen on %u\n", kCardPort);
        return 1;
    }

    std::printf(
        "APDU round trips: %d measured after %d warm-up per path, in %d interleaved chunks, one client, "
        "loopback\n",
        rounds, warmup, kChunks);
    std::printf("%-26s %-22s %10s %10s %14s\n", "path", "command", "median us", "p99 us", "round trips/s");

    std::string folder = (std::filesystem::temp_directory_path() / "reader-roundtrip-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) return 1;
    std::vector<Figures> direct, relayed, full;
    {
        std::vector<std::string> reader_argv{oskaro};
        if (!strace_file.empty())
            reader_argv = {"strace", "-f", "-e", "trace=sendto,sendmsg,write", "-o", strace_file, oskaro};
        Child reader(reader_argv, folder, true);
        platform::Socket reader_client = connect_when_listening(kReaderPort, std::chrono::seconds(10));
        // The card link comes up on its own; until then the server answers "failed".
        const Command& probe = commands[0];
        bool ready = false;
        std::vector<std::uint8_t> reply(64);
        for (auto deadline = Clock::now() + std::chrono::seconds(10);
             reader_client.valid() && Clock::now() < deadline;) {
            platform::send_all(reader_client.handle(), text_bytes(probe.frame));
            long count = platform::receive_some(reader_client.handle(), reply);
            if (count <= 0) break;
            if (std::string_view(reinterpret_cast<const char*>(reply.data()), static_cast<std::size_t>(count)) ==
                "6003009000F3" + etx) {
                ready = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!ready) {
            std::fprintf(stderr, "reader_roundtrip: oskaro did not serve on %u\n", kReaderPort);
            return 1;
        }
        platform::Socket direct_client = connect_to(kCardPort);
        std::atomic<std::size_t> reply_length{0};
        Relay relay(kCardPort, reply_length);
        platform::Socket relay_client = connect_to(relay.port());

        const std::string tails[] = {"6003009000F3" + etx, read_binary_tail};
        const int chunk = std::max(1, rounds / kChunks);
        for (std::size_t i = 0; i < std::size(commands); ++i) {
            const Command& c = commands[i];
            reply_length = c.reply_length;
            Samples direct_samples, relay_samples, full_samples;
            for (int k = 0; k < kChunks; ++k) {
                const int chunk_warmup = k == 0 ? warmup : 0;
                measure(direct_client.handle(), c.apdu, c.reply_length, status_ok, chunk_warmup, chunk, direct_samples);
                measure(relay_client.handle(), c.apdu, c.reply_length, status_ok, chunk_warmup, chunk, relay_samples);
                measure(reader_client.handle(), text_bytes(c.frame), c.frame_reply_length, tails[i], chunk_warmup,
                        chunk, full_samples);
            }
            direct.push_back(figures_of(std::move(direct_samples)));
            relayed.push_back(figures_of(std::move(relay_samples)));
            full.push_back(figures_of(std::move(full_samples)));
        }
        for (std::size_t i = 0; i < std::size(commands); ++i)
            print_row("direct to the fake card", commands[i].name, direct[i]);
        for (std::size_t i = 0; i < std::size(commands); ++i) print_row("one relay", commands[i].name, relayed[i]);
        for (std::size_t i = 0; i < std::size(commands); ++i)
            print_row("oskaro (8080 -> 2020)", commands[i].name, full[i]);
        reader_client.close();
        reader.write_stdin("exit\n");
        if (!reader.wait_exit(std::chrono::seconds(15)))
            std::fprintf(stderr, "reader_roundtrip: oskaro did not exit\n");
    }
    std::filesystem::remove_all(folder);
    card.signal(SIGTERM);
    card.wait_exit(std::chrono::seconds(5));

    std::printf("\noskaro against the relay (target: within 1.3x)\n");
    bool within = true;
    for (std::size_t i = 0; i < std::size(commands); ++i) {
        if (!full[i].ok || !relayed[i].ok) {
            within = false;
            continue;
        }
        double latency = full[i].median_us / relayed[i].median_us;
        double tail = full[i].p99_us / relayed[i].p99_us;
        double throughput = relayed[i].per_second / full[i].per_second;
        std::printf("%-22s median x%.2f  p99 x%.2f  time per round trip x%.2f\n", commands[i].name, latency, tail,
                    throughput);
        within = within && latency <= 1.3 && throughput <= 1.3;
    }
    std::printf("%s\n", within ? "within target" : "NOT within target");
    if (!strace_file.empty()) summarise_sends(strace_file);
    return 0;
}
