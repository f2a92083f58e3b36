// oskaro running an N-command script from its prompt against the least the same work can
// cost: a raw client doing the same N round trips with the same fake card, in the same run,
// rounds interleaved. The fake card runs inside the benchmark and tells when it has
// answered the script's last command; the raw client is a long-lived process of its own,
// as oskaro is (the benchmark run again with --raw-client PORT), so both reach the card alike. oskaro's output goes to
// /dev/null, or with
// --output pipe through a pipe that a thread of the benchmark drains, as a terminal would.
//
// Needs the fixed port 2020: run it through bench/script_runner/run (private network namespace).
//   script_runner_bench [--commands N] [--rounds N] [--output null|pipe] [--layout split|shared|free]
//                       [--oskaro PATH] [--strace FILE]
// --layout says where the processes run, among the cores the benchmark may use. Left to the
// system (free), each long-lived process keeps the core it first got, and whether it shares
// the card's core decides its time per command more than its own work does: one build gave
// x0.83 to x1.35 from run to run. split (the default) puts the card, the benchmark's own
// threads, on the first core and oskaro and the raw client on the second, so both cross
// cores alike; shared puts everything on the first core. With one core, split is shared.
// --oskaro runs another build of oskaro (an older one, to compare).
// With --strace, one more run of oskaro under strace counts its write, sendto, recvfrom,
// recvmsg and poll calls (that run's time is not reported).
#include "bench/support/cpu_placement.h"
#include "bench/support/raw_client.h"
#include "bench/support/timed_paths.h"
#include "platform/socket.h"
#include "tests/support/fake_card.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sched.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint16_t kCardPort = platform::kRawLinkPort;
// READ BINARY of 16 bytes: the fake card answers 16 bytes and 90 00.
using benchsupport::Layout;
using benchsupport::place;
using benchsupport::Placement;
using benchsupport::raw_client_main;
using benchsupport::RawClient;
using benchsupport::run_on;
constexpr const char* kCommandLine = benchsupport::kRawCommandLine;

// Counts the commands the fake card answers, so that the end of a script can be awaited.
class AnswerCounter {
public:
    void answered() {
        std::lock_guard lock(mutex_);
        ++count_;
        if (count_ >= target_) reached_.notify_all();
    }
    void expect(long more) {
        std::lock_guard lock(mutex_);
        target_ = count_ + more;
    }
    bool wait(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return reached_.wait_for(lock, timeout, [this] { return count_ >= target_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable reached_;
    long count_ = 0;
    long target_ = 0;
};

// oskaro (or strace running it) with a pipe on its input and its output thrown away or drained.
class Oskaro {
public:
    Oskaro(std::vector<std::string> argv, const std::string& working_dir, bool through_pipe, int cpu) {
        std::vector<char*> args;
        for (auto& arg : argv) args.push_back(arg.data());
        args.push_back(nullptr);
        int in[2];
        int out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            run_on(cpu);
            int null_fd = ::open("/dev/null", O_RDWR);
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(through_pipe ? out[1] : null_fd, STDOUT_FILENO);
            ::dup2(null_fd, STDERR_FILENO);
            ::close(in[1]);
            ::close(out[0]);
            if (::chdir(working_dir.c_str()) != 0) ::_exit(126);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_fd_ = in[1];
        drain_ = std::thread([fd = out[0]] {
            std::array<char, 65536> chunk;
            while (::read(fd, chunk.data(), chunk.size()) > 0) {}
            ::close(fd);
        });
    }
    ~Oskaro() {
        if (stdin_fd_ >= 0) ::close(stdin_fd_);
        if (pid_ > 0) {
            const auto give_up = Clock::now() + 20s;
            while (::waitpid(pid_, nullptr, WNOHANG) != pid_) {
                if (Clock::now() > give_up) {
                    ::kill(pid_, SIGKILL);
                    ::waitpid(pid_, nullptr, 0);
                    break;
                }
                std::this_thread::sleep_for(10ms);
            }
        }
        if (drain_.joinable()) drain_.join();
    }
    Oskaro(const Oskaro&) = delete;
    Oskaro& operator=(const Oskaro&) = delete;

    bool started() const { return pid_ > 0; }
    void type(std::string_view line) {
        if (::write(stdin_fd_, line.data(), line.size()) < 0) std::perror("write");
    }

private:
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    std::thread drain_;
};

// "read script.txt" at oskaro's prompt until the card has answered its last command.
double script_ms(Oskaro& oskaro, AnswerCounter& counter, int commands) {
    counter.expect(commands);
    const auto start = Clock::now();
    oskaro.type("read script.txt\n");
    if (!counter.wait(120s)) return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// oskaro refuses exchanges until its card link is up: one-command scripts until one gets through.
bool wait_until_linked(Oskaro& oskaro, AnswerCounter& counter) {
    const auto give_up = Clock::now() + 30s;
    while (Clock::now() < give_up) {
        counter.expect(1);
        oskaro.type("read one.txt\n");
        if (counter.wait(1s)) return true;
    }
    return false;
}

// Calls of an strace -f log, counted by name.
void count_calls(const std::string& strace_file) {
    std::ifstream log(strace_file);
    std::map<std::string, long> calls;
    for (std::string line; std::getline(log, line);) {
        for (std::string_view call : {"write(", "sendto(", "recvfrom(", "recvmsg(", "poll("}) {
            std::size_t at = line.find(call);
            if (at != std::string::npos && (at == 0 || line[at - 1] == ' '))
                ++calls[std::string(call.substr(0, call.size() - 1))];
        }
    }
    std::printf("strace of one more run (whole process: start-up, the script, exit):");
    for (const auto& [call, count] : calls) std::printf(" %s %ld", call.c_str(), count);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    int commands = 10000;
    int rounds = 7;
    bool through_pipe = false;
    std::string strace_file;
    std::string oskaro_path = OSKARO_PATH;
    Layout layout = Layout::Split;
    if (argc == 3 && std::string_view(argv[1]) == benchsupport::kRawClientOption)
        return raw_client_main(static_cast<std::uint16_t>(std::atoi(argv[2])));
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string_view option = argv[i];
        if (option == "--commands") commands = std::atoi(argv[i + 1]);
        else if (option == "--rounds") rounds = std::atoi(argv[i + 1]);
        else if (option == "--output") through_pipe = std::string_view(argv[i + 1]) == "pipe";
        else if (option == "--strace") strace_file = argv[i + 1];
        else if (option == "--oskaro") oskaro_path = argv[i + 1];
        else if (option == "--layout")
            layout = std::string_view(argv[i + 1]) == "free"     ? Layout::Free
                     : std::string_view(argv[i + 1]) == "shared" ? Layout::Shared
                                                                 : Layout::Split;
    }
    if (commands <= 0 || rounds <= 0) {
        std::fprintf(stderr,
                     "usage: script_runner_bench [--commands N] [--rounds N] [--output null|pipe] "
                     "[--layout split|shared|free] [--oskaro PATH] [--strace FILE]\n");
        return 2;
    }
    // Before any thread starts, so that the card's threads keep the card's core.
    const Placement placement = place(layout);
    run_on(placement.card_cpu);
    platform::start_network();
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("script-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    {
        std::ofstream script(folder / "script.txt", std::ios::binary);
        for (int i = 0; i < commands; ++i) script << kCommandLine;
        std::ofstream(folder / "one.txt", std::ios::binary) << kCommandLine;
    }

    AnswerCounter counter;
    testsupport::FakeCard card(kCardPort);
    card.set_responder([&counter](const testsupport::Bytes& command) {
        testsupport::Bytes reply = testsupport::memory_card_reply(command);
        counter.answered();
        return reply;
    });
    if (!card.start()) {
        std::fprintf(stderr, "script_runner_bench: port %u is taken\n", kCardPort);
        return 1;
    }
    std::vector<double> raw;
    std::vector<double> scripted;
    {
        Oskaro oskaro({oskaro_path}, folder.string(), through_pipe, placement.client_cpu);
        if (!oskaro.started() || !wait_until_linked(oskaro, counter)) {
            std::fprintf(stderr, "script_runner_bench: oskaro found no card\n");
            return 1;
        }
        RawClient client(kCardPort, placement.client_cpu);
        script_ms(oskaro, counter, commands);  // warm-up of both
        client.round_trips_ms(commands);
        for (int round = 0; round < rounds; ++round) {
            // The card keeps every command it receives; emptied before each run, its record
            // is never copied whole to grow in the middle of one.
            card.reset();
            scripted.push_back(script_ms(oskaro, counter, commands));
            card.reset();
            raw.push_back(client.round_trips_ms(commands));
        }
        oskaro.type("exit\n");
    }
    if (std::count(raw.begin(), raw.end(), -1.0) + std::count(scripted.begin(), scripted.end(), -1.0) > 0) {
        std::fprintf(stderr, "script_runner_bench: a run failed\n");
        return 1;
    }
    const double raw_ms = benchsupport::median_of(raw);
    const double oskaro_ms = benchsupport::median_of(scripted);
    std::printf("%d commands, %d rounds, oskaro's output to %s; ", commands, rounds,
                through_pipe ? "a pipe" : "/dev/null");
    if (placement.layout == Layout::Free) std::printf("cores left to the system\n");
    else std::printf("card on CPU %d, oskaro and the raw client on CPU %d\n", placement.card_cpu, placement.client_cpu);
    std::printf("medians:\n");
    std::printf("  raw client     %8.1f ms  %6.2f us/command\n", raw_ms, raw_ms * 1000 / commands);
    std::printf("  oskaro script  %8.1f ms  %6.2f us/command\n", oskaro_ms, oskaro_ms * 1000 / commands);
    std::printf("  ratio          x%.3f (target: at most x1.1)\n", oskaro_ms / raw_ms);

    if (!strace_file.empty()) {
        Oskaro traced({"strace", "-f", "-o", strace_file, oskaro_path}, folder.string(), through_pipe,
                      placement.client_cpu);
        if (wait_until_linked(traced, counter) && script_ms(traced, counter, commands) >= 0) {
            traced.type("exit\n");
        }
    }
    if (!strace_file.empty()) count_calls(strace_file);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
