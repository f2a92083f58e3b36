#pragma once
// A program a benchmark starts beside itself (a card emulator, pcscd), its output thrown away
// so that it never waits on a pipe nobody reads; ended with SIGTERM and reaped on destruction.

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace benchsupport {

class QuietChild {
public:
    explicit QuietChild(std::vector<std::string> argv) {
        std::vector<char*> args;
        for (auto& arg : argv) args.push_back(arg.data());
        args.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            int null_fd = ::open("/dev/null", O_RDWR);
            ::dup2(null_fd, STDIN_FILENO);
            ::dup2(null_fd, STDOUT_FILENO);
            ::dup2(null_fd, STDERR_FILENO);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
    }
    ~QuietChild() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    QuietChild(const QuietChild&) = delete;
    QuietChild& operator=(const QuietChild&) = delete;

private:
    pid_t pid_ = -1;
};

}  // namespace benchsupport
