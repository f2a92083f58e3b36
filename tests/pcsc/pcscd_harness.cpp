#include "tests/pcsc/pcscd_harness.h"

#include "pcscclient/readers.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace testsupport {
namespace {

using namespace std::chrono_literals;

// Where this pcscd version keeps its socket; private to the test's mount namespace.
const std::filesystem::path kPcscdSocket = "/run/pcscd/pcscd.comm";

// A sanitized driver needs its sanitizer's runtime loaded first into pcscd, which has none.
std::vector<std::string> sanitizer_environment() {
    std::vector<std::string> environment;
#ifdef KIT_SANITIZER_PRELOAD
    // The two string literals are joined at compile time, so the macro has to expand to a quoted
    // string.
    environment.push_back("LD_PRELOAD=" KIT_SANITIZER_PRELOAD);
    // pcscd's own allocations that live until its exit are not the driver's to answer for;
    // the driver's leaks are caught by its in-process unit tests.
    environment.push_back("ASAN_OPTIONS=halt_on_error=1:detect_leaks=0");
#endif
    return environment;
}

}  // namespace

std::string pcsc_reader_name(const std::string& friendly_name) { return friendly_name + " 00 00"; }

std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    // An unset PATH falls back to the two usual system folders.
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    // Splits at each colon. An empty element gives an empty folder, and joining the name to it
    // yields a path relative to the current directory.
    for (std::string folder; std::getline(folders, folder, ':');) {
        std::filesystem::path candidate = std::filesystem::path(folder) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return {};
}

Pcscd::Pcscd(const std::vector<ReaderEntry>& readers, std::chrono::milliseconds startup_bound, std::string log_level) {
    if (std::filesystem::exists(kPcscdSocket)) {
        ADD_FAILURE() << kPcscdSocket << " exists: another pcscd runs here (run inside tests/pcsc/in_private_pcsc)";
        return;
    }
    {
        std::ofstream entry(folder_.path() / "readers");
        for (const ReaderEntry& reader : readers) {
            entry << "FRIENDLYNAME \"" << reader.friendly_name << "\"\n"
                  << "DEVICENAME   " << reader.device_name << "\n"
                  << "LIBPATH      " << reader.library_path << "\n\n";
        }
    }
    ProcessOptions options;
    options.argv = {find_program("pcscd"), "--foreground", "--config", folder_.path().string()};
    if (!log_level.empty()) options.argv.push_back(std::move(log_level));
    options.extra_env = sanitizer_environment();
    process_ = std::make_unique<ChildProcess>(options);

    auto until = std::chrono::steady_clock::now() + startup_bound;
    while (std::chrono::steady_clock::now() < until && running()) {
        PcscContext context;
        if (context.result() == SCARD_S_SUCCESS && context.readers().size() >= readers.size()) {
            ready_ = true;
            return;
        }
        std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "pcscd did not list its readers in time:\n" << output();
}

Pcscd::~Pcscd() { stop(); }

std::optional<int> Pcscd::stop(std::chrono::milliseconds bound) {
    if (!process_) return std::nullopt;
    if (running()) process_->send_signal(SIGTERM);
    std::optional<int> status = process_->wait_exit(bound);
    if (!status) process_->send_signal(SIGKILL);
    return status;
}

// A wait of zero length is a poll. The result is false both when the process was never started and
// when it has ended.
bool Pcscd::running() { return process_ && !process_->wait_exit(0ms); }

PcscContext::PcscContext() { result_ = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context_); }

PcscContext::~PcscContext() {
    // Without an established context there is no handle to give back.
    if (result_ == SCARD_S_SUCCESS) SCardReleaseContext(context_);
}

std::vector<std::string> PcscContext::readers() { return pcscclient::listed_readers(context_); }

std::string PcscContext::reader_named(const std::string& friendly_name) {
    return pcscclient::reader_named(context_, friendly_name);
}

std::optional<DWORD> PcscContext::wait_for_state(const std::string& reader, DWORD wanted,
                                                 std::chrono::milliseconds bound) {
    SCARD_READERSTATE state{};
    state.szReader = reader.c_str();
    // Makes the first call return at once with the current state, so a state reached before the
    // wait began is not missed.
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    auto until = std::chrono::steady_clock::now() + bound;
    for (;;) {
        // Recomputed each round, so that many unrelated changes cannot stretch the wait beyond
        // `bound`. Less than a whole millisecond rounds down to 0 and ends the wait, and a zero
        // bound never asks pcscd at all.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        LONG result = SCardGetStatusChange(context_, static_cast<DWORD>(left.count()), &state, 1);
        if (result == SCARD_E_TIMEOUT) return std::nullopt;
        // Other errors give the same empty result as a timeout, so a caller cannot tell them
        // apart.
        if (result != SCARD_S_SUCCESS) return std::nullopt;
        if ((state.dwEventState & wanted) == wanted) return state.dwEventState;
        // Handing back the state just seen makes the next call block until something differs from
        // it. With the value left at unaware, each call would return immediately and the loop
        // would spin.
        state.dwCurrentState = state.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
    }
}

CardConnection::CardConnection(PcscContext& context, const std::string& reader) {
    result_ = SCardConnect(context.handle(), reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0, &card_, &protocol_);
}

CardConnection::~CardConnection() {
    // Leaves the card as it is, without a reset that other connections would notice.
    if (result_ == SCARD_S_SUCCESS) SCardDisconnect(card_, SCARD_LEAVE_CARD);
}

CardStatus CardConnection::status() {
    CardStatus status;
    char reader[256] = {};
    DWORD reader_length = sizeof reader;
    BYTE atr[MAX_ATR_SIZE] = {};
    DWORD atr_length = sizeof atr;
    // Both lengths go in as buffer sizes and come back as the sizes used, so the ATR is cut to
    // `atr_length` below.
    status.result = SCardStatus(card_, reader, &reader_length, &status.state, &status.protocol, atr, &atr_length);
    if (status.result == SCARD_S_SUCCESS) {
        status.reader = reader;
        status.atr.assign(atr, atr + atr_length);
    }
    return status;
}

Exchange CardConnection::transmit(const Bytes& command) {
    Exchange exchange;
    BYTE reply[MAX_BUFFER_SIZE_EXTENDED];
    DWORD length = sizeof reply;
    exchange.result =
        SCardTransmit(card_, SCARD_PCI_T0, command.data(), static_cast<DWORD>(command.size()), nullptr, reply, &length);
    if (exchange.result == SCARD_S_SUCCESS) exchange.reply.assign(reply, reply + length);
    return exchange;
}

}  // namespace testsupport
