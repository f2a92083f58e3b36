#include "tests/support/child_process.h"

#include "tests/support/wait_until.h"

#include <csignal>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

namespace {

void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

ChildProcess::ChildProcess(ProcessOptions options) {
    if (options.argv.empty()) throw std::runtime_error("ChildProcess: no program given");
    // Everything the child needs is prepared before fork: only async-signal-safe calls after it.
    std::vector<char*> argv;
    for (auto& arg : options.argv) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_strings;
    for (char** entry = environ; *entry != nullptr; ++entry) env_strings.emplace_back(*entry);
    for (auto& extra : options.extra_env) env_strings.push_back(extra);
    std::vector<char*> envp;
    for (auto& entry : env_strings) envp.push_back(entry.data());
    envp.push_back(nullptr);

    int in_pipe[2];
    int out_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("ChildProcess: pipe failed");
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        ::close(in_pipe[0]);
        ::close(in_pipe[1]);
        throw std::runtime_error("ChildProcess: pipe failed");
    }
    pid_ = ::fork();
    if (pid_ < 0) {
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) ::close(fd);
        throw std::runtime_error("ChildProcess: fork failed");
    }
    if (pid_ == 0) {
        ::dup2(in_pipe[0], STDIN_FILENO);
        ::dup2(out_pipe[1], STDOUT_FILENO);
        if (options.merge_stderr) ::dup2(out_pipe[1], STDERR_FILENO);
        if (!options.working_dir.empty() && ::chdir(options.working_dir.c_str()) != 0) ::_exit(126);
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    stdin_fd_ = in_pipe[1];
    stdout_fd_ = out_pipe[0];
    reader_ = std::thread([this] { read_output(); });
}

ChildProcess::~ChildProcess() {
    close_stdin();
    if (!reap(false)) {
        ::kill(pid_, SIGKILL);
        reap(true);
    }
    if (reader_.joinable()) reader_.join();
    close_fd(stdout_fd_);
}

void ChildProcess::read_output() {
    char chunk[4096];
    for (;;) {
        ssize_t got = ::read(stdout_fd_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        std::lock_guard lock(mutex_);
        if (got <= 0) {
            output_ended_ = true;
            changed_.notify_all();
            return;
        }
        output_.append(chunk, static_cast<size_t>(got));
        changed_.notify_all();
    }
}

void ChildProcess::write_stdin(std::string_view text) {
    while (!text.empty() && stdin_fd_ >= 0) {
        ssize_t sent = ::write(stdin_fd_, text.data(), text.size());
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return;  // the child has gone; the test sees that from its output or exit
        text.remove_prefix(static_cast<size_t>(sent));
    }
}

void ChildProcess::close_stdin() { close_fd(stdin_fd_); }

bool ChildProcess::wait_for_output(std::string_view text, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return output_.find(text) != std::string::npos || output_ended_; }) &&
           output_.find(text) != std::string::npos;
}

std::string ChildProcess::output() {
    std::lock_guard lock(mutex_);
    return output_;
}

bool ChildProcess::reap(bool block) {
    if (exit_code_) return true;
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done == pid_) {
        exit_code_ = decode_status(status);
        return true;
    }
    return done < 0;  // no such child: nothing left to reap
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
    if (!wait_until([this] { return reap(false); }, timeout)) return std::nullopt;
    // The child's last writes may still be in the pipe: let the reader take them in, so
    // that output() after an exit holds everything the child wrote.
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [this] { return output_ended_; });
    return exit_code_;
}

void ChildProcess::send_signal(int signal_number) {
    if (!exit_code_) ::kill(pid_, signal_number);
}

bool output_after(ChildProcess& process, std::size_t from, std::string_view text, std::chrono::milliseconds timeout) {
    return wait_until([&] { return process.output().find(text, from) != std::string::npos; }, timeout);
}

}  // namespace testsupport
