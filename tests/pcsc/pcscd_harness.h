#pragma once
// A real pcscd for end-to-end tests, with readers of the test's choosing, and a small
// PC/SC client. pcscd keeps its socket at a fixed path under /run, so a test that starts
// one runs whole inside tests/pcsc/in_private_pcsc (private /run, no USB drivers, private
// network); register it with kit_private_pcsc_test() of tests/pcsc/CMakeLists.txt.

#include "tests/support/child_process.h"
#include "tests/support/temporary_folder.h"

#include <winscard.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

// One reader.conf.d entry.
struct ReaderEntry {
    std::string friendly_name;
    std::string device_name;
    std::string library_path;
};

// The name pcscd gives a reader whose FRIENDLYNAME no other reader shares ("NAME 00 00").
// With several readers, PcscContext::reader_named finds each.
std::string pcsc_reader_name(const std::string& friendly_name);

// The full path of a program found on PATH; empty when there is none.
std::string find_program(const std::string& name);

class Pcscd {
public:
    // Writes the entries into a private reader.conf.d folder and starts `pcscd -f -c` on it.
    // ready() tells whether its socket answered and at least as many readers as entries were
    // listed in time.
    // log_level, when given, is one of pcscd's own options (--info, --debug).
    explicit Pcscd(const std::vector<ReaderEntry>& readers,
                   std::chrono::milliseconds startup_bound = std::chrono::seconds(30), std::string log_level = {});
    ~Pcscd();  // SIGTERM, then waits for the exit
    Pcscd(const Pcscd&) = delete;
    Pcscd& operator=(const Pcscd&) = delete;

    bool ready() const { return ready_; }
    // SIGTERM, then waits for the exit: its exit code, or 128 + the signal that ended it;
    // nullopt when it did not end within the bound (it is killed then).
    std::optional<int> stop(std::chrono::milliseconds bound = std::chrono::seconds(20));
    bool running();
    std::string output() { return process_ ? process_->output() : std::string(); }
    // True once pcscd's output shows text; false when the bound passed first.
    bool wait_for_output(std::string_view text, std::chrono::milliseconds bound) {
        return process_ && process_->wait_for_output(text, bound);
    }

private:
    TemporaryFolder folder_{"pcscd-config"};
    std::unique_ptr<ChildProcess> process_;
    bool ready_ = false;
};

// An application's PC/SC context; released with the object.
class PcscContext {
public:
    PcscContext();
    ~PcscContext();
    PcscContext(const PcscContext&) = delete;
    PcscContext& operator=(const PcscContext&) = delete;

    LONG result() const { return result_; }  // of SCardEstablishContext
    SCARDCONTEXT handle() const { return context_; }
    std::vector<std::string> readers();
    // The first listed reader whose name is the friendly name and pcscd's numbers; empty if none.
    std::string reader_named(const std::string& friendly_name);
    // Waits until the reader's state has every bit of `wanted` set; the last state seen, or
    // nullopt when the bound passed first.
    std::optional<DWORD> wait_for_state(const std::string& reader, DWORD wanted, std::chrono::milliseconds bound);

private:
    SCARDCONTEXT context_ = 0;
    LONG result_ = SCARD_E_NO_SERVICE;
};

struct CardStatus {
    LONG result = SCARD_E_NO_SMARTCARD;
    std::string reader;
    DWORD state = 0;
    DWORD protocol = 0;
    Bytes atr;
};

struct Exchange {
    LONG result = SCARD_F_UNKNOWN_ERROR;
    Bytes reply;
};

// A card connection of one application (shared, T=0); disconnected with the object.
class CardConnection {
public:
    CardConnection(PcscContext& context, const std::string& reader);
    ~CardConnection();
    CardConnection(const CardConnection&) = delete;
    CardConnection& operator=(const CardConnection&) = delete;

    LONG result() const { return result_; }  // of SCardConnect
    CardStatus status();
    Exchange transmit(const Bytes& command);

private:
    SCARDHANDLE card_ = 0;
    DWORD protocol_ = 0;
    LONG result_ = SCARD_E_NO_SMARTCARD;
};

}  // namespace testsupport
