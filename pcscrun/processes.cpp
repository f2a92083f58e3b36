#include "pcscrun/processes.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace pcscrun {
namespace {

constexpr int kFirstPassedFd = 3;  // SD_LISTEN_FDS_START
constexpr const char* kPcscdRunFolder = "/run/pcscd";
constexpr std::chrono::milliseconds kReapPause{10};

bool is_folder(const char* path) {
    struct stat info {};
    return ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool write_file(const char* path, const std::string& text) {
    std::ofstream file(path);
    file << text;
    return static_cast<bool>(file.flush());
}

// pcscd writes its pid file into /run/pcscd and removes it at exit, whoever's it was: as root
// it would take the system pcscd's. In a private mount namespace it gets a tmpfs there
// instead; for a user without /run/pcscd (pcscd gives up when it cannot make it), a private
// user and mount namespace gives it an empty /run of its own. Where neither can be had, pcscd
// runs as it is (as a user it then only fails to write the pid file, which it survives).
void give_private_run() {
    if (::geteuid() == 0) {
        if (::unshare(CLONE_NEWNS) != 0) return;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
        if (is_folder(kPcscdRunFolder)) ::mount("kit-pcsc-run", kPcscdRunFolder, "tmpfs", 0, "mode=0755");
        return;
    }
    if (is_folder(kPcscdRunFolder)) return;
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return;
    write_file("/proc/self/setgroups", "deny");
    write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
    write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    ::mount("kit-pcsc-run", "/run", "tmpfs", 0, "mode=0700");
}

[[noreturn]] void become(const Spawn& what, pid_t parent) {
    if (what.helper) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(1);  // kit-pcsc-run died before the line above
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (what.output) {
        int log = ::open(what.output->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (log >= 0) {
            ::dup2(log, STDOUT_FILENO);
            ::dup2(log, STDERR_FILENO);
        }
        int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (nothing >= 0) ::dup2(nothing, STDIN_FILENO);
    }
    if (what.private_pcscd_run) give_private_run();
    if (what.listening_socket >= 0) {
        if (what.listening_socket != kFirstPassedFd) {
            ::dup2(what.listening_socket, kFirstPassedFd);
        } else {
            ::fcntl(kFirstPassedFd, F_SETFD, 0);
        }
        ::setenv("LISTEN_FDS", "1", 1);
        ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
    }
    for (const std::string& setting : what.environment) ::putenv(const_cast<char*>(setting.c_str()));
    std::vector<char*> argv;
    for (const std::string& argument : what.argv) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    std::fprintf(stderr, "kit-pcsc-run: cannot run %s: %s\n", argv[0], std::strerror(errno));
    ::_exit(127);
}

}  // namespace

sigset_t termination_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, signal);
    return set;
}

void block_signals() {
    sigset_t set = termination_signals();
    sigaddset(&set, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

pid_t spawn(const Spawn& what) {
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) become(what, parent);
    return pid;
}

std::optional<int> ended(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    return std::nullopt;
}

void stop_process(pid_t pid, std::chrono::milliseconds bound) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    const auto give_up = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < give_up) {
        if (ended(pid)) return;
        std::this_thread::sleep_for(kReapPause);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

int exit_code(int wait_status) {
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return WEXITSTATUS(wait_status);
}

int wait_signal(std::chrono::milliseconds bound) {
    sigset_t set = termination_signals();
    sigaddset(&set, SIGCHLD);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(bound);
    timespec timeout{static_cast<time_t>(seconds.count()),
                     static_cast<long>(std::chrono::nanoseconds(bound - seconds).count())};
    const int signal = ::sigtimedwait(&set, nullptr, &timeout);
    return signal > 0 ? signal : 0;
}

}  // namespace pcscrun
