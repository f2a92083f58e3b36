#include "pcscrun/private_stack.h"

#include "pcscclient/readers.h"
#include "pcscrun/processes.h"
#include "platform/socket.h"
#include "platform/local_socket.h"

#include <winscard.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace pcscrun {
namespace {

using namespace std::chrono_literals;

constexpr const char* kFriendlyName = "Smartcard Kit Emulator";
// Generous: a busy CI machine starts a card emulator and pcscd in well under a second.
constexpr std::chrono::milliseconds kEmulatorStartBound = 20s;
constexpr std::chrono::milliseconds kPcscdStartBound = 30s;
constexpr std::chrono::milliseconds kStopBound = 5s;
constexpr int kEmulatorAttempts = 3;
constexpr std::chrono::milliseconds kPollPause = 20ms;
constexpr int kConnectAttemptMs = 200;
constexpr int kSocketBacklog = 64;
constexpr const char* kInterrupted = "interrupted while starting";

std::filesystem::path own_folder() {
    std::error_code error;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : exe.parent_path();
}

// The installed program beside kit-pcsc-run, else the one on PATH.
std::string program_beside_us(const std::string& name) {
    std::filesystem::path beside = own_folder() / name;
    return ::access(beside.c_str(), X_OK) == 0 ? beside.string() : name;
}

std::string installed_driver() {
    std::filesystem::path beside = own_folder() / ".." / KIT_DRIVER_FROM_PREFIX;
    if (std::filesystem::exists(beside)) return std::filesystem::weakly_canonical(beside).string();
    return KIT_DRIVER_INSTALLED;
}

// A loopback port free right now (the system's choice of an ephemeral one).
std::uint16_t free_port() {
    platform::Socket probe = platform::bind_tcp_listener(platform::loopback(0));
    return probe.valid() ? platform::local_port(probe.handle()) : 0;
}

bool accepts_connections(std::uint16_t port) {
    platform::Socket socket = platform::open_tcp_socket();
    if (!socket.valid() || !platform::set_blocking(socket.handle(), false)) return false;
    platform::ConnectStart start = platform::start_connect(socket.handle(), platform::loopback(port));
    return start == platform::ConnectStart::Connected ||
           (start == platform::ConnectStart::InProgress &&
            platform::wait_connected(socket.handle(), kConnectAttemptMs) == platform::WaitResult::Ready);
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The end of a log, enough to tell why a helper failed.
std::string last_lines(const std::string& text) {
    constexpr int kLines = 30;
    std::size_t at = text.size();
    for (int line = 0; line <= kLines && at != std::string::npos && at > 0; ++line) at = text.rfind('\n', at - 1);
    return at == std::string::npos || at == 0 ? text : text.substr(at + 1);
}

bool all_cards_present(SCARDCONTEXT context, const std::vector<std::string>& readers) {
    std::vector<SCARD_READERSTATE> states(readers.size());
    for (std::size_t i = 0; i < readers.size(); ++i) {
        states[i].szReader = readers[i].c_str();
        states[i].dwCurrentState = SCARD_STATE_UNAWARE;
    }
    if (SCardGetStatusChange(context, 0, states.data(), static_cast<DWORD>(states.size())) != SCARD_S_SUCCESS)
        return false;
    for (const SCARD_READERSTATE& state : states)
        if ((state.dwEventState & SCARD_STATE_PRESENT) == 0) return false;
    return true;
}

}  // namespace

PrivateStack::~PrivateStack() {
    if (pcscd_ > 0) stop_process(pcscd_, kStopBound);
    for (pid_t emulator : emulators_) stop_process(emulator, kStopBound);
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

bool PrivateStack::pcscd_running() {
    if (pcscd_ <= 0) return false;
    if (!ended(pcscd_)) return true;
    pcscd_ = -1;
    return false;
}

std::string PrivateStack::logs() const {
    std::string text;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
        if (entry.path().extension() != ".log") continue;
        text += "--- " + entry.path().filename().string() + "\n" + last_lines(read_text(entry.path()));
    }
    return text;
}

bool PrivateStack::pause_interrupted() {
    const int signal = wait_signal(kPollPause);
    if (signal == 0 || signal == SIGCHLD) return false;
    interrupted_by_ = signal;
    return true;
}

std::string PrivateStack::start(const Options& options) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kit-pcsc-run.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return "cannot make a temporary folder";
    folder_ = pattern;
    const std::filesystem::path config = folder_ / "reader.conf.d";
    std::filesystem::create_directory(config);
    socket_path_ = (folder_ / "pcscd.comm").string();

    const std::string cardemu = options.cardemu.value_or(program_beside_us("cardemu"));
    // pcscd reads LIBPATH from its own working folder's point of view: always absolute.
    const std::string driver =
        options.driver ? std::filesystem::absolute(*options.driver).string() : installed_driver();
    for (int card = 1; card <= options.cards; ++card) {
        // A port free when chosen may be taken by another program before the emulator binds
        // it (it then ends at once): another pair of ports is tried then.
        std::uint16_t framed_port = 0;
        for (int attempt = 1; framed_port == 0; ++attempt) {
            const std::uint16_t raw_port = free_port();
            const std::uint16_t chosen = free_port();
            if (raw_port == 0 || chosen == 0) return "no free loopback port for a card emulator";
            Spawn emulator;
            emulator.argv = {cardemu, "--port", std::to_string(raw_port), "--framed-port", std::to_string(chosen)};
            if (options.card) emulator.argv.insert(emulator.argv.end(), {"--card", *options.card});
            emulator.output = (folder_ / ("cardemu-" + std::to_string(card) + ".log")).string();
            emulator.helper = true;
            const pid_t pid = spawn(emulator);
            if (pid < 0) return "cannot start " + cardemu;
            emulators_.push_back(pid);
            const auto give_up = std::chrono::steady_clock::now() + kEmulatorStartBound;
            while (!accepts_connections(chosen)) {
                if (ended(pid)) {
                    emulators_.pop_back();
                    if (attempt >= kEmulatorAttempts)
                        return "card emulator " + std::to_string(card) + " ended at start\n" + logs();
                    break;
                }
                if (std::chrono::steady_clock::now() > give_up)
                    return "card emulator " + std::to_string(card) + " did not listen in time\n" + logs();
                if (pause_interrupted()) return kInterrupted;
            }
            if (!emulators_.empty() && emulators_.back() == pid) framed_port = chosen;
        }
        std::ofstream entry(config / ("card-" + std::to_string(card)));
        entry << "FRIENDLYNAME \"" << kFriendlyName << (card == 1 ? "" : " " + std::to_string(card)) << "\"\n"
              << "DEVICENAME   framed:127.0.0.1:" << framed_port << "\n"
              << "LIBPATH      " << driver << "\n";
    }

    auto listening = platform::listen_local(socket_path_, kSocketBacklog);
    if (!listening) return "cannot listen on " + socket_path_;
    platform::Socket listener = std::move(listening.value());
    Spawn pcscd;
    pcscd.argv = {"pcscd", "--foreground", "--config", config.string()};
    pcscd.output = (folder_ / "pcscd.log").string();
    pcscd.listening_socket = static_cast<int>(listener.handle());
    pcscd.helper = true;
    pcscd.private_pcscd_run = true;
    pcscd_ = spawn(pcscd);
    // Only pcscd holds the listener from now on: when it ends, clients are refused at once
    // instead of waiting in its backlog.
    platform::close_own_copy(listener);
    if (pcscd_ < 0) return "cannot start pcscd";

    ::setenv("PCSCLITE_CSOCK_NAME", socket_path_.c_str(), 1);
    const auto pcscd_give_up = std::chrono::steady_clock::now() + kPcscdStartBound;
    SCARDCONTEXT context = 0;
    bool ready = false;
    while (!ready) {
        if (!pcscd_running()) return "pcscd ended at start\n" + logs();
        if (std::chrono::steady_clock::now() > pcscd_give_up)
            return "pcscd did not list every reader in time\n" + logs();
        if (context == 0 && SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
            context = 0;
        if (context != 0) {
            std::vector<std::string> readers = pcscclient::listed_readers(context);
            ready = readers.size() >= emulators_.size() && all_cards_present(context, readers);
        }
        if (!ready && pause_interrupted()) {
            if (context != 0) SCardReleaseContext(context);
            return kInterrupted;
        }
    }
    SCardReleaseContext(context);
    return {};
}

}  // namespace pcscrun
