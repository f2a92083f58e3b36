// PcscAccess over the system's PC/SC service (winscard.h).

#include "emulator/pcsc_access.h"

#include <winscard.h>

#include <cstdio>

namespace emulator {
namespace {

// A short APDU's reply is at most 256 data bytes and SW1 SW2; room for an extended one
// costs nothing and keeps a card that sends more from failing the exchange.
constexpr std::size_t kReplyCapacity = 65536 + 2;
constexpr std::size_t kAtrCapacity = 33;

std::string error_code(LONG code) {
    char text[40];
    std::snprintf(text, sizeof text, "PC/SC error 0x%08lX", static_cast<unsigned long>(code));
    return text;
}

bool service_lost(LONG code) {
    return code == static_cast<LONG>(SCARD_E_NO_SERVICE) || code == static_cast<LONG>(SCARD_E_SERVICE_STOPPED) ||
           code == static_cast<LONG>(SCARD_E_INVALID_HANDLE);
}

// What a failed call on a connected card means for the card.
PcscProblem card_problem(LONG code) {
    if (service_lost(code)) return PcscProblem::NoService;
    switch (code) {
    case static_cast<LONG>(SCARD_W_RESET_CARD): return PcscProblem::CardReset;
    case static_cast<LONG>(SCARD_W_REMOVED_CARD):
    case static_cast<LONG>(SCARD_W_UNPOWERED_CARD):
    case static_cast<LONG>(SCARD_E_NO_SMARTCARD): return PcscProblem::CardRemoved;
    case static_cast<LONG>(SCARD_E_READER_UNAVAILABLE):
    case static_cast<LONG>(SCARD_E_UNKNOWN_READER): return PcscProblem::ReaderGone;
    default: return PcscProblem::Failed;
    }
}

class SystemPcscAccess final : public PcscAccess {
public:
    ~SystemPcscAccess() override {
        disconnect();
        release_context();
    }

    PcscResult<std::vector<std::string>> list_readers() override {
        if (LONG code = reach_service(); code != SCARD_S_SUCCESS) return lost_or_failed<std::vector<std::string>>(code);
        DWORD size = 0;
        LONG code = SCardListReaders(context_, nullptr, nullptr, &size);
        std::vector<char> names;
        if (code == SCARD_S_SUCCESS) {
            names.resize(size);
            code = SCardListReaders(context_, nullptr, names.data(), &size);
        }
        if (code == static_cast<LONG>(SCARD_E_NO_READERS_AVAILABLE)) return std::vector<std::string>{};
        if (code != SCARD_S_SUCCESS) return lost_or_failed<std::vector<std::string>>(code);
        // A list of NUL-terminated names, ended by an empty one.
        std::vector<std::string> readers;
        for (std::size_t at = 0; at < names.size() && names[at] != '\0';) {
            std::string name(names.data() + at);
            at += name.size() + 1;
            readers.push_back(std::move(name));
        }
        return PcscResult<std::vector<std::string>>(std::move(readers));
    }

    PcscResult<ConnectedCard> connect(const std::string& reader) override {
        disconnect();
        if (LONG code = reach_service(); code != SCARD_S_SUCCESS) return lost_or_failed<ConnectedCard>(code);
        DWORD protocol = 0;
        LONG code = SCardConnect(context_, reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                                 &card_, &protocol);
        if (code != SCARD_S_SUCCESS) {
            if (code == static_cast<LONG>(SCARD_E_NO_SMARTCARD) || code == static_cast<LONG>(SCARD_W_REMOVED_CARD) ||
                code == static_cast<LONG>(SCARD_W_UNPOWERED_CARD) ||
                code == static_cast<LONG>(SCARD_W_UNRESPONSIVE_CARD))
                return pcsc_failure(PcscProblem::NoCard, error_code(code));
            PcscProblem problem = card_problem(code);
            if (problem == PcscProblem::NoService) release_context();
            return pcsc_failure(problem, error_code(code));
        }
        connected_ = true;
        protocol_ = protocol == SCARD_PROTOCOL_T1 ? CardProtocol::T1 : CardProtocol::T0;
        Bytes atr;
        if (auto status = read_status(&atr); status != PcscProblem::None) {
            disconnect();
            const bool no_card = status == PcscProblem::CardRemoved || status == PcscProblem::CardReset;
            return pcsc_failure(no_card ? PcscProblem::NoCard : status);
        }
        auto events = reader_events(reader);
        return PcscResult<ConnectedCard>(ConnectedCard{reader, std::move(atr), protocol_, events ? events->count : 0});
    }

    PcscResult<Bytes> transmit(std::span<const std::uint8_t> command) override {
        if (!connected_) return pcsc_failure(PcscProblem::CardRemoved);
        Bytes reply(kReplyCapacity);
        DWORD length = static_cast<DWORD>(reply.size());
        const SCARD_IO_REQUEST* send_pci = protocol_ == CardProtocol::T1 ? SCARD_PCI_T1 : SCARD_PCI_T0;
        LONG code = SCardTransmit(card_, send_pci, command.data(), static_cast<DWORD>(command.size()), nullptr,
                                  reply.data(), &length);
        if (code != SCARD_S_SUCCESS) {
            PcscProblem problem = card_problem(code);
            if (problem == PcscProblem::NoService) release_context();
            return pcsc_failure(problem, error_code(code));
        }
        reply.resize(length);
        return PcscResult<Bytes>(std::move(reply));
    }

    PcscProblem card_status() override {
        if (!connected_) return PcscProblem::CardRemoved;
        return read_status(nullptr);
    }

    PcscResult<ReaderEvents> reader_events(const std::string& reader) override {
        if (LONG code = reach_service(); code != SCARD_S_SUCCESS) return lost_or_failed<ReaderEvents>(code);
        SCARD_READERSTATE state{};
        state.szReader = reader.c_str();
        state.dwCurrentState = SCARD_STATE_UNAWARE;  // so the call returns at once with the state
        LONG code = SCardGetStatusChange(context_, 0, &state, 1);
        if (code == static_cast<LONG>(SCARD_E_UNKNOWN_READER) || code == static_cast<LONG>(SCARD_E_READER_UNAVAILABLE))
            return pcsc_failure(PcscProblem::ReaderGone, error_code(code));
        if (code != SCARD_S_SUCCESS && code != static_cast<LONG>(SCARD_E_TIMEOUT))
            return lost_or_failed<ReaderEvents>(code);
        if (state.dwEventState & (SCARD_STATE_UNKNOWN | SCARD_STATE_UNAVAILABLE))
            return pcsc_failure(PcscProblem::ReaderGone);
        // The event count is in the upper 16 bits of the state.
        constexpr unsigned kEventCountShift = 16;
        const bool present = (state.dwEventState & SCARD_STATE_PRESENT) != 0;
        return PcscResult<ReaderEvents>(
            ReaderEvents{present, static_cast<std::uint32_t>(state.dwEventState >> kEventCountShift)});
    }

    void disconnect() override {
        if (!connected_) return;
        SCardDisconnect(card_, SCARD_LEAVE_CARD);
        connected_ = false;
    }

private:
    // A context to the service, made when there is none (or the last one died with it).
    LONG reach_service() {
        if (has_context_) return SCARD_S_SUCCESS;
        LONG code = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context_);
        has_context_ = code == SCARD_S_SUCCESS;
        return code;
    }

    template <typename Value>
    PcscResult<Value> lost_or_failed(LONG code) {
        if (service_lost(code)) {
            release_context();
            return pcsc_failure(PcscProblem::NoService, error_code(code));
        }
        return pcsc_failure(PcscProblem::Failed, error_code(code));
    }

    PcscProblem read_status(Bytes* atr) {
        BYTE atr_bytes[kAtrCapacity];
        DWORD atr_length = sizeof atr_bytes;
        DWORD state = 0;
        DWORD protocol = 0;
        DWORD name_length = 0;
        // The reader's name is not asked for (a null buffer with a zero length).
        LONG code = SCardStatus(card_, nullptr, &name_length, &state, &protocol, atr_bytes, &atr_length);
        if (code != SCARD_S_SUCCESS) {
            PcscProblem problem = card_problem(code);
            if (problem == PcscProblem::NoService) {
                connected_ = false;
                release_context();
            }
            return problem == PcscProblem::Failed ? PcscProblem::CardRemoved : problem;
        }
        if (atr) atr->assign(atr_bytes, atr_bytes + atr_length);
        return PcscProblem::None;
    }

    void release_context() {
        connected_ = false;
        if (!has_context_) return;
        SCardReleaseContext(context_);
        has_context_ = false;
    }

    SCARDCONTEXT context_ = 0;
    bool has_context_ = false;
    SCARDHANDLE card_ = 0;
    bool connected_ = false;
    CardProtocol protocol_ = CardProtocol::T0;
};

}  // namespace

std::unique_ptr<PcscAccess> make_system_pcsc_access() { return std::make_unique<SystemPcscAccess>(); }

}  // namespace emulator
