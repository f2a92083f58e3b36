// Reading 32 KiB from cardemu's memory card: one extended READ BINARY over the framed link
// against 128 short READ BINARY of 256 bytes over the raw link, both against the same
// cardemu in the same run, rounds interleaved; the median of each and their ratio.
//
//   framed_link [--rounds N] [--cardemu PATH]
#include "framedlink/frame_socket.h"
#include "platform/socket.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// 32 KiB is 0x8000, which fits the two-byte length of an extended command and keeps every offset
// read below 0x8000.
constexpr std::size_t kTotal = 32 * 1024;
// A short command writes a length of 256 as the single byte 00. 32768 / 256 gives the 128 reads of
// a raw round.
constexpr std::size_t kShortRead = 256;
constexpr double kTarget = 8.0;

// Owns the child process. The destructor acts only on a pid above zero: before the fork, or after
// a failed one, pid is -1, and kill(-1) would signal every process this user may signal.
struct Cardemu {
    pid_t pid = -1;
    std::uint16_t raw_port = 0;
    std::uint16_t framed_port = 0;
    ~Cardemu() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// cardemu on free ports; it names both before it says the card is ready.
bool start(const std::string& path, Cardemu& cardemu) {
    int out[2];
    if (::pipe(out) != 0) return false;
    // If fork fails, no writer is left once the parent closes its end, so the reads below meet end
    // of file at once and start returns false.
    cardemu.pid = ::fork();
    if (cardemu.pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execl(path.c_str(), path.c_str(), "--port", "0", "--framed-port", "0", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    auto port_after = [](const std::string& line, std::string_view marker) -> std::uint16_t {
        auto at = line.find(marker);
        return at == std::string::npos ? 0 : static_cast<std::uint16_t>(std::atoi(line.c_str() + at + marker.size()));
    };
    // The ready line ends the loop, so the framed port must have been named by then. The limit of
    // four also ends it when the child exits early and each read yields an empty line.
    for (int lines = 0; lines < 4 && cardemu.raw_port == 0; ++lines) {
        std::string line;
        char c;
        while (line.size() < 300 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        if (auto port = port_after(line, "framed link on 127.0.0.1:")) cardemu.framed_port = port;
        if (auto port = port_after(line, "card ready on 127.0.0.1:")) cardemu.raw_port = port;
    }
    ::close(out[0]);
    return cardemu.raw_port != 0 && cardemu.framed_port != 0;
}

platform::Socket connect_to(std::uint16_t port) {
    platform::Socket socket = platform::open_tcp_socket();
    platform::set_blocking(socket.handle(), false);
    if (platform::start_connect(socket.handle(), platform::loopback(port)) == platform::ConnectStart::InProgress)
        platform::wait_connected(socket.handle(), 5000);
    // Back to blocking mode, because receive_exactly counts any result of zero or less as a
    // failure, not as a reason to wait.
    platform::set_blocking(socket.handle(), true);
    return socket;
}

// TCP keeps no message boundaries, so a 258-byte reply may come as 200 and then 58 bytes. The span
// shrinks by each piece until it is empty.
bool receive_exactly(platform::SocketHandle socket, std::span<std::uint8_t> into) {
    while (!into.empty()) {
        long got = platform::receive_some(socket, into);
        if (got <= 0) return false;
        into = into.subspan(static_cast<std::size_t>(got));
    }
    return true;
}

// 128 READ BINARY of 256 bytes, each awaited: the time, or a negative one on failure.
double raw_reads(platform::SocketHandle socket) {
    std::vector<std::uint8_t> reply(kShortRead + 2);
    const auto start = Clock::now();
    for (std::size_t offset = 0; offset < kTotal; offset += kShortRead) {
        // The offset goes into P1 and P2. It moves in steps of 256, so P2 stays 00 and P1 runs
        // from 00 to 7F; offset 0x0300 gives 00 B0 03 00 00.
        const std::uint8_t command[5] = {0x00, 0xB0, static_cast<std::uint8_t>(offset >> 8), 0x00, 0x00};
        if (!platform::send_all(socket, command) || !receive_exactly(socket, reply) || reply[kShortRead] != 0x90)
            return -1;
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// One extended READ BINARY of 32 KiB.
double framed_read(platform::SocketHandle socket) {
    // The fifth byte, 00, marks the extended form, and 80 00 after it asks for 32768 bytes.
    const std::uint8_t command[7] = {
        0x00, 0xB0, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(kTotal >> 8), static_cast<std::uint8_t>(kTotal & 0xFF)};
    const auto start = Clock::now();
    if (!framedlink::send_message(socket, command)) return -1;
    auto received = framedlink::receive_message(socket, std::chrono::seconds(10));
    // A full reply is 32768 data bytes and a two-byte status word, 32770 in all; a bare error
    // status is rejected by its size.
    if (!received.message || received.message.value().size() != kTotal + 2) return -1;
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Takes a copy, so the caller's samples keep their order. Needs at least one value; with an even
// count it gives the upper of the two middle ones.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 201;
    std::string cardemu_path = CARDEMU_PATH;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string_view option = argv[i];
        // atoi gives 0 for text that is not a number; the floor of 1 keeps median from getting an
        // empty vector.
        if (option == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--cardemu") cardemu_path = argv[i + 1];
        else {
            std::fprintf(stderr, "usage: framed_link [--rounds N] [--cardemu PATH]\n");
            return 2;
        }
    }
    platform::start_network();
    // Declared before the sockets, so on every return they are destroyed first and the child is
    // stopped last.
    Cardemu cardemu;
    if (!start(cardemu_path, cardemu)) {
        std::fprintf(stderr, "framed_link: cardemu did not come up\n");
        return 1;
    }
    platform::Socket raw = connect_to(cardemu.raw_port);
    platform::Socket framed = connect_to(cardemu.framed_port);
    std::vector<double> raw_times, framed_times;
    for (int round = 0; round < rounds; ++round) {
        const double short_reads = raw_reads(raw.handle());
        const double extended = framed_read(framed.handle());
        if (short_reads < 0 || extended < 0) {
            std::fprintf(stderr, "framed_link: an exchange failed\n");
            return 1;
        }
        raw_times.push_back(short_reads);
        framed_times.push_back(extended);
    }
    const double raw_median = median(raw_times);
    const double framed_median = median(framed_times);
    const double ratio = raw_median / framed_median;
    std::printf("32 KiB from the memory card, median of %d interleaved rounds, loopback\n", rounds);
    std::printf("  raw link, 128 READ BINARY of 256 bytes:    %9.1f us\n", raw_median);
    std::printf("  framed link, one extended READ BINARY:     %9.1f us\n", framed_median);
    // The verdict is only printed: a ratio under the target still exits with 0.
    std::printf("  the framed link x%.1f faster (%s: at least x%.0f)\n", ratio,
                ratio >= kTarget ? "within target" : "NOT within target", kTarget);
    return 0;
}
