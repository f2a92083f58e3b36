#pragma once
// The baseline of the script benchmarks: the least the same work can cost, a raw-link client
// making the script's round trips on one connection kept for the whole run, in a process of
// its own (the same program started again with --raw-client PORT) driven through pipes.

#include "bench/support/cpu_placement.h"
#include "platform/socket.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace benchsupport {

// The command every round trip sends (READ BINARY of 16 bytes), its reply's length, and the
// same command as a script line.
inline constexpr std::array<std::uint8_t, 5> kRawCommand{0x00, 0xB0, 0x00, 0x00, 0x10};
inline constexpr std::size_t kRawReplyLength = 18;
inline constexpr const char* kRawCommandLine = "00 B0 00 00 10\n";
inline constexpr const char* kRawClientOption = "--raw-client";
inline constexpr int kConnectWaitMs = 2000;

// The client process's main: for each count read from standard input, that many round trips
// (a send and a receive each); the milliseconds they took go to standard output.
inline int raw_client_main(std::uint16_t port) {
    platform::start_network();
    platform::Socket socket = platform::open_tcp_socket();
    platform::set_blocking(socket.handle(), false);
    const auto start = platform::start_connect(socket.handle(), platform::loopback(port));
    if (start != platform::ConnectStart::Connected &&
        !(start == platform::ConnectStart::InProgress &&
          platform::wait_connected(socket.handle(), kConnectWaitMs) == platform::WaitResult::Ready))
        return 1;
    platform::set_blocking(socket.handle(), true);
    std::array<std::uint8_t, 512> reply;
    for (int commands; std::scanf("%d", &commands) == 1;) {
        const auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < commands; ++i) {
            if (!platform::send_all(socket.handle(), kRawCommand)) return 1;
            std::size_t got = 0;
            while (got < kRawReplyLength) {
                long count =
                    platform::receive_some(socket.handle(), std::span(reply).subspan(got, kRawReplyLength - got));
                if (count <= 0) return 1;
                got += static_cast<std::size_t>(count);
            }
        }
        std::printf("%.3f\n",
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
        std::fflush(stdout);
    }
    return 0;
}

// The client process, started on the core and driven through pipes.
class RawClient {
public:
    RawClient(std::uint16_t port, int cpu) {
        int in[2];
        int out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            run_on(cpu);
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::close(in[1]);
            ::close(out[0]);
            std::string port_text = std::to_string(port);
            std::string option = kRawClientOption;
            char* args[] = {const_cast<char*>("/proc/self/exe"), option.data(), port_text.data(), nullptr};
            ::execv("/proc/self/exe", args);
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        requests_ = ::fdopen(in[1], "w");
        answers_ = ::fdopen(out[0], "r");
    }
    ~RawClient() {
        if (requests_ != nullptr) std::fclose(requests_);
        if (answers_ != nullptr) std::fclose(answers_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // The milliseconds the client took for that many round trips; -1 when it failed.
    double round_trips_ms(int commands) {
        if (requests_ == nullptr || answers_ == nullptr) return -1;
        std::fprintf(requests_, "%d\n", commands);
        std::fflush(requests_);
        double ms = -1;
        if (std::fscanf(answers_, "%lf", &ms) != 1) return -1;
        return ms;
    }

private:
    pid_t pid_ = -1;
    std::FILE* requests_ = nullptr;
    std::FILE* answers_ = nullptr;
};

}  // namespace benchsupport
