#pragma once
// The status words the OpenPGP application answers with, and the replies built from them.

#include "emulator/bytes.h"

#include <cstdint>

namespace cardemu::openpgp {

enum class Status : std::uint16_t {
    success = 0x9000,
    selected_file_terminated = 0x6285,
    memory_failure = 0x6581,
    wrong_length = 0x6700,
    logical_channel_not_supported = 0x6881,
    secure_messaging_not_supported = 0x6882,
    last_command_of_chain_expected = 0x6883,
    security_status_not_satisfied = 0x6982,
    authentication_method_blocked = 0x6983,
    conditions_of_use_not_satisfied = 0x6985,
    wrong_data = 0x6A80,
    function_not_supported = 0x6A81,
    file_not_found = 0x6A82,
    not_enough_memory = 0x6A84,
    wrong_parameters = 0x6A86,
    referenced_data_not_found = 0x6A88,
    wrong_le = 0x6C00,
    instruction_not_supported = 0x6D00,
    class_not_supported = 0x6E00,
    no_precise_diagnosis = 0x6F00,
};

// 63 CX: a password was wrong and X tries remain.
inline constexpr std::uint16_t kWrongPasswordTriesLeft = 0x63C0;
// 61 XX: XX more bytes (00: 256 or more) wait for GET RESPONSE.
inline constexpr std::uint8_t kBytesRemaining = 0x61;

inline Bytes append_status(Bytes data, std::uint16_t status_word) {
    data.push_back(static_cast<std::uint8_t>(status_word >> 8));
    data.push_back(static_cast<std::uint8_t>(status_word & 0xFF));
    return data;
}

inline Bytes append_status(Bytes data, Status status) { return append_status(std::move(data), static_cast<std::uint16_t>(status)); }

inline Bytes status_reply(Status status) { return append_status({}, status); }

}  // namespace cardemu::openpgp
