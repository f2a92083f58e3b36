#include "cardscript/pcsc_link.h"
#include "pcscclient/readers.h"

#include <winscard.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace cardscript {
namespace {

constexpr std::chrono::milliseconds kRetryPause{100};

}  // namespace

struct PcscLink::Session {
    SCARDCONTEXT context = 0;
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    ~Session() {
        if (card != 0) SCardDisconnect(card, SCARD_LEAVE_CARD);
        if (context != 0) SCardReleaseContext(context);
    }
};

PcscLink::PcscLink(std::string reader) : session_(std::make_unique<Session>()), wanted_(std::move(reader)) {}

PcscLink::~PcscLink() = default;

void PcscLink::remember_atr() {
    std::vector<BYTE> atr(MAX_ATR_SIZE);
    DWORD atr_length = static_cast<DWORD>(atr.size());
    DWORD state = 0, protocol = 0;
    ++power_ups_.count;
    power_ups_.atr.clear();
    if (SCardStatus(session_->card, nullptr, nullptr, &state, &protocol, atr.data(), &atr_length) == SCARD_S_SUCCESS)
        power_ups_.atr.assign(atr.begin(),
                              atr.begin() + static_cast<std::ptrdiff_t>(std::min<DWORD>(atr_length, MAX_ATR_SIZE)));
}

bool PcscLink::connect_once() {
    if (session_->context == 0 &&
        SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &session_->context) != SCARD_S_SUCCESS) {
        session_->context = 0;
        why_ = "no PC/SC service";
        return false;
    }
    const std::vector<std::string> readers = pcscclient::listed_readers(session_->context);
    if (readers.empty()) {
        // pcscd may have gone and come back: a fresh context next time.
        SCardReleaseContext(session_->context);
        session_->context = 0;
        why_ = "no PC/SC reader";
        return false;
    }
    why_ = wanted_.empty() ? "no card in any PC/SC reader" : "no card in PC/SC reader " + wanted_;
    for (const std::string& name : readers) {
        // A reader named whole, or by the start of its name (without pcscd's numbers).
        if (!wanted_.empty() && name.rfind(wanted_, 0) != 0) continue;
        LONG result = SCardConnect(session_->context, name.c_str(), SCARD_SHARE_SHARED,
                                   SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &session_->card, &session_->protocol);
        if (result == SCARD_S_SUCCESS) {
            reader_ = name;
            remember_atr();
            return true;
        }
        session_->card = 0;
    }
    return false;
}

bool PcscLink::connect(std::chrono::milliseconds wait) {
    const auto give_up = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (connect_once()) return true;
        if (std::chrono::steady_clock::now() + kRetryPause >= give_up) return false;
        std::this_thread::sleep_for(kRetryPause);
    }
}

platform::Result<std::vector<std::uint8_t>> PcscLink::reset_card() {
    if (session_->card == 0 && !connect_once()) return platform::Failure{why_, {}};
    if (SCardReconnect(session_->card, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, SCARD_RESET_CARD,
                       &session_->protocol) != SCARD_S_SUCCESS)
        return platform::Failure{"SCardReconnect failed", {}};
    std::vector<std::uint8_t> atr(MAX_ATR_SIZE);
    DWORD atr_length = static_cast<DWORD>(atr.size());
    DWORD state = 0;
    DWORD protocol = 0;
    DWORD name_length = 0;
    if (SCardStatus(session_->card, nullptr, &name_length, &state, &protocol, atr.data(), &atr_length) !=
        SCARD_S_SUCCESS)
        return platform::Failure{"SCardStatus failed", {}};
    atr.resize(std::min<std::size_t>(atr_length, atr.size()));
    return atr;
}

int PcscLink::exchange(std::span<std::uint8_t> buffer, int length, cardlink::AwaitingReply* meanwhile) {
    if (length <= 0 || static_cast<std::size_t>(length) > buffer.size()) return -1;
    if (session_->card == 0 && !connect_once()) return -1;
    const SCARD_IO_REQUEST* pci = session_->protocol == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0;
    std::vector<std::uint8_t> reply(buffer.size());
    DWORD reply_length = static_cast<DWORD>(reply.size());
    // SCardTransmit returns only once the reply is there: the waiting work runs before it.
    if (meanwhile) meanwhile->command_sent();
    LONG result = SCardTransmit(session_->card, pci, buffer.data(), static_cast<DWORD>(length), nullptr, reply.data(),
                                &reply_length);
    if (result != SCARD_S_SUCCESS || reply_length < 2 || reply_length > buffer.size()) {
        SCardDisconnect(session_->card, SCARD_LEAVE_CARD);
        session_->card = 0;
        return -1;
    }
    std::copy_n(reply.begin(), reply_length, buffer.begin());
    return static_cast<int>(reply_length);
}

}  // namespace cardscript
