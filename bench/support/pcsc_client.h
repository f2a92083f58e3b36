#pragma once
// The PC/SC client side of the benchmarks that go through pcscd: a context once pcscd
// answers, the friendly name an entry gives, a card connected once its reader (found by
// pcscclient::reader_named) holds one, and one transmission.

#include "pcscclient/readers.h"

#include <winscard.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace benchsupport {

// How long pcscd may take to start, and a reader to show its card.
inline constexpr std::chrono::seconds kPcscWait{30};
inline constexpr std::chrono::milliseconds kPcscPoll{100};

// A context with the system's pcscd, once it answers; nullopt when it did not within the wait.
inline std::optional<SCARDCONTEXT> establish_context(std::chrono::seconds wait = kPcscWait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    SCARDCONTEXT context = 0;
    while (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) {
        if (std::chrono::steady_clock::now() > until) return std::nullopt;
        std::this_thread::sleep_for(kPcscPoll);
    }
    return context;
}

// The FRIENDLYNAME of a reader.conf.d entry; empty when it has none.
inline std::string friendly_name(const std::string& entry_file) {
    std::ifstream in(entry_file);
    for (std::string line; std::getline(in, line);) {
        auto open = line.find('"');
        if (line.starts_with("FRIENDLYNAME") && open != std::string::npos)
            return line.substr(open + 1, line.rfind('"') - open - 1);
    }
    return {};
}

// Connects to the named reader once it holds a card; 0 when it does not within the wait.
inline SCARDHANDLE connect_when_present(SCARDCONTEXT context, const std::string& friendly, DWORD protocols,
                                        std::chrono::seconds wait = kPcscWait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
        const std::string reader = pcscclient::reader_named(context, friendly);
        SCARDHANDLE card = 0;
        DWORD protocol = 0;
        if (!reader.empty() &&
            SCardConnect(context, reader.c_str(), SCARD_SHARE_SHARED, protocols, &card, &protocol) == SCARD_S_SUCCESS)
            return card;
        std::this_thread::sleep_for(kPcscPoll);
    }
    return 0;
}

// Transmits the command, its reply into reply; true when it went and the reply (data and
// status word) had the expected length.
inline bool transmit_expecting(SCARDHANDLE card, const SCARD_IO_REQUEST* protocol,
                               std::span<const std::uint8_t> command, std::span<std::uint8_t> reply,
                               std::size_t expected_length) {
    DWORD length = static_cast<DWORD>(reply.size());
    return SCardTransmit(card, protocol, command.data(), static_cast<DWORD>(command.size()), nullptr, reply.data(),
                         &length) == SCARD_S_SUCCESS &&
           length == expected_length;
}

// The whole reply (data and status word); nullopt when the transmission failed.
inline std::optional<std::vector<std::uint8_t>> transmit(SCARDHANDLE card, const SCARD_IO_REQUEST* protocol,
                                                         const std::vector<std::uint8_t>& command) {
    std::vector<std::uint8_t> reply(MAX_BUFFER_SIZE_EXTENDED);
    DWORD length = static_cast<DWORD>(reply.size());
    if (SCardTransmit(card, protocol, command.data(), static_cast<DWORD>(command.size()), nullptr, reply.data(),
                      &length) != SCARD_S_SUCCESS)
        return std::nullopt;
    reply.resize(length);
    return reply;
}

}  // namespace benchsupport
