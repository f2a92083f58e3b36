#pragma once
// A child process for end-to-end tests: its standard input is a pipe the test writes,
// its output is collected by a reader thread so the test can wait for texts.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testsupport {

struct ProcessOptions {
    std::vector<std::string> argv;       // argv[0] is the program's path
    std::vector<std::string> extra_env;  // "KEY=VALUE" added to the test's environment
    std::string working_dir;             // empty: the test's own
    bool merge_stderr = true;            // false: standard error stays the test's
};

class ChildProcess {
public:
    explicit ChildProcess(ProcessOptions options);  // throws std::runtime_error if it cannot start
    explicit ChildProcess(std::vector<std::string> argv) : ChildProcess(with_argv(std::move(argv))) {}
    ~ChildProcess();  // kills and reaps a child still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return pid_; }
    void write_stdin(std::string_view text);
    void close_stdin();
    // True once the output read so far contains text; false on timeout or end of output without it.
    bool wait_for_output(std::string_view text, std::chrono::milliseconds timeout);
    std::string output();
    // The exit code, or 128 + the signal that ended it; nullopt if still running after timeout.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    void send_signal(int signal_number);

private:
    static ProcessOptions with_argv(std::vector<std::string> argv) {
        ProcessOptions options;
        options.argv = std::move(argv);
        return options;
    }
    void read_output();
    bool reap(bool block);

    int pid_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    std::optional<int> exit_code_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string output_;
    bool output_ended_ = false;
    std::thread reader_;
};

// True once text shows in the process's output after its first `from` characters.
bool output_after(ChildProcess& process, std::size_t from, std::string_view text, std::chrono::milliseconds timeout);

}  // namespace testsupport
