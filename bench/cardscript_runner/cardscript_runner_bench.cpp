// cardscript running an N-command script against the least the same work can cost: a raw
// client doing the same N round trips with the same fake card, in the same run, rounds
// interleaved. cardscript is a new process each round, so its start-up and exit are left
// out: its time runs from the card's first answer to its last (N - 1 round trips), and the
// ratio compares time per command. The raw client is a long-lived process of its own (the
// benchmark run again with --raw-client PORT).
//   cardscript_runner_bench [--commands N] [--rounds N] [--layout shared|split|free] [--cardscript PATH]
// --layout shared (the default) puts the card, the benchmark's own threads, and both clients
// on one core; split puts the clients on a second core; free leaves it to the system.
#include "bench/support/cpu_placement.h"
#include "bench/support/raw_client.h"
#include "bench/support/timed_paths.h"
#include "platform/socket.h"
#include "tests/support/fake_card.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sched.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using benchsupport::Layout;
using benchsupport::place;
using benchsupport::Placement;
using benchsupport::raw_client_main;
using benchsupport::RawClient;
using benchsupport::run_on;
// READ BINARY of 16 bytes: the fake card answers 16 bytes and 90 00.
constexpr const char* kCommandLine = benchsupport::kRawCommandLine;

// When the card answered the first and the last of the commands it was told to expect.
class AnswerClock {
public:
    void answered() {
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        if (count_ == 0) first_ = now;
        last_ = now;
        if (++count_ >= target_) reached_.notify_all();
    }
    void expect(long commands) {
        std::lock_guard lock(mutex_);
        count_ = 0;
        target_ = commands;
    }
    // Milliseconds from the first answer to the last; -1 when they did not all come in time.
    double wait_ms(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        if (!reached_.wait_for(lock, timeout, [this] { return count_ >= target_; })) return -1;
        return std::chrono::duration<double, std::milli>(last_ - first_).count();
    }

private:
    std::mutex mutex_;
    std::condition_variable reached_;
    long count_ = 0;
    long target_ = 0;
    Clock::time_point first_;
    Clock::time_point last_;
};

// One cardscript run of the script, its output thrown away; microseconds per command, or -1.
double cardscript_us_per_command(const std::string& cardscript, const std::string& script, std::uint16_t port, int cpu,
                                 AnswerClock& clock, int commands) {
    clock.expect(commands);
    std::string endpoint = "127.0.0.1:" + std::to_string(port);
    pid_t pid = ::fork();
    if (pid == 0) {
        run_on(cpu);
        int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, STDOUT_FILENO);
        ::dup2(null_fd, STDERR_FILENO);
        ::execl(cardscript.c_str(), cardscript.c_str(), "--emulator", endpoint.c_str(), script.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0) return -1;
    double ms = clock.wait_ms(120s);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (ms < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return ms * 1000 / (commands - 1);
}

}  // namespace

int main(int argc, char** argv) {
    int commands = 10000;
    int rounds = 7;
    std::string cardscript = CARDSCRIPT_PATH;
    Layout layout = Layout::Shared;
    if (argc == 3 && std::string_view(argv[1]) == benchsupport::kRawClientOption)
        return raw_client_main(static_cast<std::uint16_t>(std::atoi(argv[2])));
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string_view option = argv[i];
        std::string_view value = argv[i + 1];
        if (option == "--commands") commands = std::atoi(argv[i + 1]);
        else if (option == "--rounds") rounds = std::atoi(argv[i + 1]);
        else if (option == "--cardscript") cardscript = argv[i + 1];
        else if (option == "--layout")
            layout = value == "free" ? Layout::Free : value == "split" ? Layout::Split : Layout::Shared;
    }
    if (commands <= 1 || rounds <= 0) {
        std::fprintf(stderr,
                     "usage: cardscript_runner_bench [--commands N>1] [--rounds N] "
                     "[--layout shared|split|free] [--cardscript PATH]\n");
        return 2;
    }
    // Before any thread starts, so that the card's threads keep the card's core.
    const Placement placement = place(layout);
    run_on(placement.card_cpu);
    platform::start_network();
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("cardscript-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string script = (folder / "script.txt").string();
    {
        std::ofstream out(script, std::ios::binary);
        for (int i = 0; i < commands; ++i) out << kCommandLine;
    }

    AnswerClock clock;
    testsupport::FakeCard card;
    card.set_responder([&clock](const testsupport::Bytes& command) {
        testsupport::Bytes reply = testsupport::memory_card_reply(command);
        clock.answered();
        return reply;
    });
    if (!card.start()) {
        std::fprintf(stderr, "cardscript_runner_bench: no port for the card\n");
        return 1;
    }
    std::vector<double> raw;
    std::vector<double> scripted;
    {
        RawClient client(card.port(), placement.client_cpu);
        clock.expect(commands);
        client.round_trips_ms(commands);  // warm-up of both
        cardscript_us_per_command(cardscript, script, card.port(), placement.client_cpu, clock, commands);
        for (int round = 0; round < rounds; ++round) {
            // The card keeps every command it receives; emptied before each run.
            card.reset();
            scripted.push_back(
                cardscript_us_per_command(cardscript, script, card.port(), placement.client_cpu, clock, commands));
            card.reset();
            clock.expect(commands);
            const double ms = client.round_trips_ms(commands);
            raw.push_back(ms < 0 ? -1 : ms * 1000 / commands);
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    if (std::count(raw.begin(), raw.end(), -1.0) + std::count(scripted.begin(), scripted.end(), -1.0) > 0) {
        std::fprintf(stderr, "cardscript_runner_bench: a run failed\n");
        return 1;
    }
    const double raw_us = benchsupport::median_of(raw);
    const double script_us = benchsupport::median_of(scripted);
    std::printf("%d commands, %d rounds; ", commands, rounds);
    if (placement.layout == Layout::Free) std::printf("cores left to the system\n");
    else
        std::printf("card on CPU %d, cardscript and the raw client on CPU %d\n", placement.card_cpu,
                    placement.client_cpu);
    std::printf("medians:\n");
    std::printf("  raw client         %6.2f us/command\n", raw_us);
    std::printf("  cardscript script  %6.2f us/command\n", script_us);
    std::printf("  ratio              x%.3f (target: at most x1.1)\n", script_us / raw_us);
    return 0;
}
