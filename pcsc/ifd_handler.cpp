// The entry points pcscd calls (IFD handler API v3). Each lun gets its own Reader; the
// registry's lock only guards the table, so readers never wait for one another.

#include "hex/dump.h"
#include "pcsc/driver_log.h"
#include "pcsc/reader.h"
#include "pcsc/reader_features.h"

extern "C" {
#include <ifdhandler.h>
#include <reader.h>
}

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace {

using pcsc::Reader;

constexpr DWORD kReadersPerDriver = 16;
constexpr UCHAR kOneSlot = 1;
constexpr UCHAR kSupported = 1;
constexpr UCHAR kNotSupported = 0;

class ReaderTable {
public:
    bool add(DWORD lun, std::shared_ptr<Reader> reader) {
        std::lock_guard lock(lock_);
        return readers_.emplace(lun, std::move(reader)).second;
    }
    std::shared_ptr<Reader> find(DWORD lun) {
        std::lock_guard lock(lock_);
        auto found = readers_.find(lun);
        return found == readers_.end() ? nullptr : found->second;
    }
    std::shared_ptr<Reader> remove(DWORD lun) {
        std::lock_guard lock(lock_);
        auto found = readers_.find(lun);
        if (found == readers_.end()) return nullptr;
        std::shared_ptr<Reader> reader = std::move(found->second);
        readers_.erase(found);
        return reader;
    }

private:
    std::mutex lock_;
    std::map<DWORD, std::shared_ptr<Reader>> readers_;
};

// Never destroyed: pcscd's threads may still be inside an entry point while the process runs
// its exit handlers after SIGTERM, and a table destroyed under them crashes pcscd.
ReaderTable& table() {
    static ReaderTable* readers = new ReaderTable;
    return *readers;
}

RESPONSECODE create_reader(DWORD lun, std::string_view device_name) {
    using pcsc::LogLevel;
    auto parsed = pcsc::parse_device_name(device_name);
    if (!parsed) {
        pcsc::log_line(LogLevel::Error, "DEVICENAME '" + std::string(device_name) + "': " + parsed.failure().message());
        return IFD_COMMUNICATION_ERROR;
    }
    platform::start_network();
    pcsc::log_line(LogLevel::Info, "reader " + std::to_string(lun) + ": " + pcsc::describe_link(parsed.value()) +
                                       ", ATR " + hex::joined(parsed->atr));
    auto link = pcsc::make_card_link(parsed.value());
    auto reader = std::make_shared<Reader>(std::move(parsed).value(), std::move(link));
    return table().add(lun, std::move(reader)) ? IFD_SUCCESS : IFD_COMMUNICATION_ERROR;
}

RESPONSECODE copy_out(std::span<const UCHAR> value, PDWORD length, PUCHAR out) {
    if (length == nullptr || out == nullptr) return IFD_COMMUNICATION_ERROR;
    if (*length < value.size()) return IFD_ERROR_INSUFFICIENT_BUFFER;
    std::copy(value.begin(), value.end(), out);
    *length = static_cast<DWORD>(value.size());
    return IFD_SUCCESS;
}

RESPONSECODE transmit_code(pcsc::TransmitOutcome outcome) {
    using pcsc::TransmitOutcome;
    switch (outcome) {
    case TransmitOutcome::Done: return IFD_SUCCESS;
    case TransmitOutcome::TimedOut: return IFD_RESPONSE_TIMEOUT;
    case TransmitOutcome::Extended:
    case TransmitOutcome::TooLong: return IFD_NOT_SUPPORTED;
    case TransmitOutcome::BufferTooSmall: return IFD_ERROR_INSUFFICIENT_BUFFER;
    case TransmitOutcome::Invalid:
    case TransmitOutcome::Failed:
    case TransmitOutcome::CardGone:
        // As a hardware reader's driver answers for a card pulled out: the command was not
        // transacted, and pcscd learns of the removal from the next presence poll and tells
        // every handle SCARD_W_REMOVED_CARD. Saying "no card" here instead would make pcscd
        // mark the reader empty itself and give the application SCARD_E_NO_SMARTCARD.
        break;
    }
    return IFD_COMMUNICATION_ERROR;
}

}  // namespace

extern "C" {

RESPONSECODE IFDHCreateChannelByName(DWORD Lun, LPSTR DeviceName) {
    return create_reader(Lun, DeviceName == nullptr ? std::string_view("raw") : std::string_view(DeviceName));
}

// Without a DEVICENAME the reader is the raw card link on its default address.
RESPONSECODE IFDHCreateChannel(DWORD Lun, DWORD /*Channel*/) { return create_reader(Lun, "raw"); }

RESPONSECODE IFDHCloseChannel(DWORD Lun) {
    std::shared_ptr<Reader> reader = table().remove(Lun);
    if (!reader) return IFD_NO_SUCH_DEVICE;
    reader->power_down();
    return IFD_SUCCESS;
}

RESPONSECODE IFDHGetCapabilities(DWORD Lun, DWORD Tag, PDWORD Length, PUCHAR Value) {
    std::shared_ptr<Reader> reader = table().find(Lun);
    if (!reader) return IFD_NO_SUCH_DEVICE;
    auto one_byte = [&](UCHAR byte) { return copy_out(std::span(&byte, 1), Length, Value); };
    switch (Tag) {
    case TAG_IFD_ATR:
    case SCARD_ATTR_ATR_STRING: {
        const pcsc::Bytes atr = reader->atr();
        return copy_out(atr, Length, Value);
    }
    case TAG_IFD_SIMULTANEOUS_ACCESS: return one_byte(static_cast<UCHAR>(kReadersPerDriver));
    case TAG_IFD_THREAD_SAFE: return one_byte(kSupported);
    case TAG_IFD_SLOTS_NUMBER: return one_byte(kOneSlot);
    case TAG_IFD_SLOT_THREAD_SAFE: return one_byte(kNotSupported);
    default: return pcsc::reader_capability(*reader, Tag, Length, Value).value_or(IFD_ERROR_TAG);
    }
}

RESPONSECODE IFDHSetCapabilities(DWORD Lun, DWORD /*Tag*/, DWORD /*Length*/, PUCHAR /*Value*/) {
    return table().find(Lun) ? IFD_ERROR_TAG : IFD_NO_SUCH_DEVICE;
}

RESPONSECODE IFDHSetProtocolParameters(DWORD Lun, DWORD Protocol, UCHAR /*Flags*/, UCHAR /*PTS1*/, UCHAR /*PTS2*/,
                                       UCHAR /*PTS3*/) {
    std::shared_ptr<Reader> reader = table().find(Lun);
    if (!reader) return IFD_NO_SUCH_DEVICE;
    if (Protocol != SCARD_PROTOCOL_T0 && Protocol != SCARD_PROTOCOL_T1) return IFD_PROTOCOL_NOT_SUPPORTED;
    const auto chosen = Protocol == SCARD_PROTOCOL_T1 ? pcsc::Protocol::T1 : pcsc::Protocol::T0;
    return reader->select_protocol(chosen) ? IFD_SUCCESS : IFD_PROTOCOL_NOT_SUPPORTED;
}

RESPONSECODE IFDHPowerICC(DWORD Lun, DWORD Action, PUCHAR Atr, PDWORD AtrLength) {
    std::shared_ptr<Reader> reader = table().find(Lun);
    if (!reader) return IFD_NO_SUCH_DEVICE;
    switch (Action) {
    case IFD_POWER_DOWN:
        reader->power_down();
        if (AtrLength != nullptr) *AtrLength = 0;
        return IFD_SUCCESS;
    case IFD_POWER_UP:
    case IFD_RESET:
        if (!reader->power_up()) {
            if (AtrLength != nullptr) *AtrLength = 0;
            return IFD_ERROR_POWER_ACTION;
        }
        {
            const pcsc::Bytes atr = reader->atr();
            return copy_out(atr, AtrLength, Atr);
        }
    default: return IFD_NOT_SUPPORTED;
    }
}

RESPONSECODE IFDHTransmitToICC(DWORD Lun, SCARD_IO_HEADER SendPci, PUCHAR TxBuffer, DWORD TxLength, PUCHAR RxBuffer,
                               PDWORD RxLength, PSCARD_IO_HEADER RecvPci) {
    if (RxLength == nullptr) return IFD_COMMUNICATION_ERROR;
    const DWORD room = *RxLength;
    *RxLength = 0;
    std::shared_ptr<Reader> reader = table().find(Lun);
    if (!reader) return IFD_NO_SUCH_DEVICE;
    // The protocol pcscd chose went to the reader with IFDHSetProtocolParameters.
    if (TxBuffer == nullptr || RxBuffer == nullptr) return IFD_COMMUNICATION_ERROR;

    std::size_t reply_length = 0;
    pcsc::TransmitOutcome outcome =
        reader->transmit(std::span(TxBuffer, TxLength), std::span(RxBuffer, room), reply_length);
    *RxLength = static_cast<DWORD>(reply_length);
    if (RecvPci != nullptr) RecvPci->Protocol = SendPci.Protocol;
    return transmit_code(outcome);
}

RESPONSECODE IFDHControl(DWORD Lun, DWORD dwControlCode, PUCHAR /*TxBuffer*/, DWORD /*TxLength*/, PUCHAR RxBuffer,
                         DWORD RxLength, LPDWORD pdwBytesReturned) {
    if (pdwBytesReturned != nullptr) *pdwBytesReturned = 0;
    std::shared_ptr<Reader> reader = table().find(Lun);
    if (!reader) return IFD_NO_SUCH_DEVICE;
    return pcsc::reader_control(*reader, dwControlCode, RxBuffer, RxLength, pdwBytesReturned)
        .value_or(IFD_ERROR_NOT_SUPPORTED);
}

RESPONSECODE IFDHICCPresence(DWORD Lun) {
    std::shared_ptr<Reader> reader = table().find(Lun);
    if (!reader) return IFD_NO_SUCH_DEVICE;
    return reader->presence() == pcsc::Presence::Present ? IFD_ICC_PRESENT : IFD_ICC_NOT_PRESENT;
}

}  // extern "C"
