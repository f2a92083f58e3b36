#include "emulator/card.h"

#include "iso7816/apdu.h"
#include "iso7816/ber_tlv_writer.h"
#include "iso7816/instructions.h"
#include "iso7816/status_words.h"
#include "iso7816/t0.h"

#include <algorithm>
#include <random>

namespace emulator {
namespace {

using iso7816::StatusWord;
namespace ins = iso7816::ins;
namespace sw = iso7816::sw;

Bytes status(StatusWord word) { return {iso7816::sw1_of(word), iso7816::sw2_of(word)}; }

Bytes data_and_status(Bytes data, StatusWord word) {
    data.push_back(iso7816::sw1_of(word));
    data.push_back(iso7816::sw2_of(word));
    return data;
}

// P3 read as Le, as the raw link's clients send it: 00 asks for 256.
std::size_t expected_length(std::uint8_t p3) { return iso7816::short_ne(p3); }

void append_tlv(Bytes& out, std::uint8_t tag, std::initializer_list<std::uint8_t> value) {
    iso7816::append_tlv(out, tag, std::span(value.begin(), value.size()));
}

}  // namespace

Card::Card(Bytes memory, Persist persist) : memory_(std::move(memory)), persist_(std::move(persist)) {
    if (memory_.empty()) memory_.assign(kMemorySize, 0);
    if (memory_.size() > kMemorySize) memory_.resize(kMemorySize);
}

Bytes Card::process(CardSession& session, std::span<const std::uint8_t> command) {
    // Response data is offered to the very next command only.
    Bytes pending = std::move(session.pending_response);
    session.pending_response.clear();

    if (command.size() < 5) return status(sw::kWrongLength);
    const std::uint8_t cla = command[0];
    if (cla != 0x00) {
        if ((cla & 0xF0) != 0) return status(sw::kClassNotSupported);
        if ((cla & 0x0C) != 0) return status(sw::kSecureMessagingNotSupported);
        return status(sw::kLogicalChannelNotSupported);
    }
    switch (command[1]) {
    case ins::kSelect: return select(session, command);
    case ins::kReadBinary: return read_binary(command);
    case ins::kUpdateBinary:
    case ins::kWriteBinary: return update_binary(command);
    case ins::kGetResponse: return get_response(session, std::move(pending), command);
    case ins::kGetChallenge: return get_challenge(command);
    default: return status(sw::kInstructionNotSupported);
    }
}

Bytes Card::select(CardSession& session, std::span<const std::uint8_t> command) {
    const std::uint8_t p1 = command[2];
    const std::uint8_t p2 = command[3];
    const std::size_t lc = command[4];
    // Case 4: the command may end with an Le byte after its data.
    const bool length_matches = command.size() == 5 + lc || command.size() == 6 + lc;
    if (p1 == 0x00) {
        if (p2 != 0x00 && p2 != 0x04 && p2 != 0x0C) return status(sw::kIncorrectP1P2);
        if (command.size() == 5 && lc == 0) return status(sw::kSuccess);  // no identifier: the master file
        if (lc != 2 || !length_matches) return status(sw::kWrongLength);
        const auto file_id = static_cast<std::uint16_t>(command[5] << 8 | command[6]);
        if (file_id != kMasterFileId && file_id != kMemoryFileId) return status(sw::kFileNotFound);
        if (p2 == 0x0C) return status(sw::kSuccess);
        session.pending_response = file_control_parameters(file_id);
        return status(iso7816::t0::bytes_available(session.pending_response.size()));
    }
    if (p1 == 0x04) {
        // Only the first occurrence exists; the response-type bits are accepted, no FCI is kept.
        if ((p2 & 0xF3) != 0) return status(sw::kIncorrectP1P2);
        if (lc == 0 || !length_matches) return status(sw::kWrongLength);
        const auto name = command.subspan(5, lc);
        if (std::equal(name.begin(), name.end(), kDefaultAppletName.begin(), kDefaultAppletName.end()))
            return status(sw::kSuccess);
        return status(sw::kFileNotFound);
    }
    return status(sw::kIncorrectP1P2);
}

Bytes Card::file_control_parameters(std::uint16_t file_id) const {
    Bytes body;
    const auto id_high = static_cast<std::uint8_t>(file_id >> 8);
    const auto id_low = static_cast<std::uint8_t>(file_id & 0xFF);
    if (file_id == kMasterFileId) {
        append_tlv(body, 0x82, {0x38});  // DF
    } else {
        const std::size_t size = memory_.size();
        if (size > 0xFFFF) {
            append_tlv(body, 0x80,
                       {static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>((size >> 8) & 0xFF),
                        static_cast<std::uint8_t>(size & 0xFF)});
        } else {
            append_tlv(body, 0x80, {static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size & 0xFF)});
        }
        append_tlv(body, 0x82, {0x01});  // working EF, transparent
    }
    append_tlv(body, 0x83, {id_high, id_low});
    append_tlv(body, 0x8A, {0x05});  // operational, activated
    Bytes fcp;
    fcp.reserve(2 + body.size());
    fcp.push_back(0x62);
    fcp.push_back(static_cast<std::uint8_t>(body.size()));
    fcp.insert(fcp.end(), body.begin(), body.end());
    return fcp;
}

Bytes Card::read_binary(std::span<const std::uint8_t> command) const {
    if (command.size() != 5) return status(sw::kWrongLength);
    const std::size_t offset = static_cast<std::size_t>(command[2]) << 8 | command[3];
    const std::size_t wanted = expected_length(command[4]);
    if (offset >= memory_.size()) return status(sw::kWrongParametersOffset);
    // The link cannot carry a short reply (the client would wait for the rest forever), so
    // bytes past the end read as 00 and 62 82 says the end was reached.
    const std::size_t available = std::min(wanted, memory_.size() - offset);
    Bytes data(wanted, 0);
    std::copy_n(memory_.begin() + static_cast<std::ptrdiff_t>(offset), available, data.begin());
    return data_and_status(std::move(data), available < wanted ? sw::kEndReachedBeforeLe : sw::kSuccess);
}

Bytes Card::update_binary(std::span<const std::uint8_t> command) {
    const std::size_t lc = command[4];
    if (lc == 0 || command.size() != 5 + lc) return status(sw::kWrongLength);
    const std::size_t offset = static_cast<std::size_t>(command[2]) << 8 | command[3];
    return status(write_memory(offset, command.subspan(5, lc)));
}

Bytes Card::read_memory(std::size_t offset, std::size_t count) const {
    if (offset >= memory_.size()) return {};
    const auto start = memory_.begin() + static_cast<std::ptrdiff_t>(offset);
    return Bytes(start, start + static_cast<std::ptrdiff_t>(std::min(count, memory_.size() - offset)));
}

std::uint16_t Card::write_memory(std::size_t offset, std::span<const std::uint8_t> data) {
    if (offset >= memory_.size()) return sw::kWrongParametersOffset;
    if (data.size() > memory_.size() - offset) return sw::kNotEnoughMemory;
    const auto target = memory_.begin() + static_cast<std::ptrdiff_t>(offset);
    const Bytes previous(target, target + static_cast<std::ptrdiff_t>(data.size()));
    std::copy(data.begin(), data.end(), target);
    if (persist_ && !persist_(memory_)) {
        std::copy(previous.begin(), previous.end(), target);
        return sw::kMemoryFailure;
    }
    return sw::kSuccess;
}

Bytes Card::get_response(CardSession& session, Bytes pending, std::span<const std::uint8_t> command) {
    if (command.size() != 5) return status(sw::kWrongLength);
    if (command[2] != 0 || command[3] != 0) return status(sw::kIncorrectP1P2);
    if (pending.empty()) return status(sw::kConditionsOfUseNotSatisfied);
    const std::size_t wanted = expected_length(command[4]);
    if (wanted > pending.size()) {
        const std::size_t size = pending.size();
        session.pending_response = std::move(pending);
        return status(iso7816::t0::wrong_le(size));
    }
    Bytes data(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(wanted));
    if (wanted == pending.size()) return data_and_status(std::move(data), sw::kSuccess);
    session.pending_response.assign(pending.begin() + static_cast<std::ptrdiff_t>(wanted), pending.end());
    return data_and_status(std::move(data), iso7816::t0::bytes_available(session.pending_response.size()));
}

Bytes Card::get_challenge(std::span<const std::uint8_t> command) {
    if (command.size() != 5) return status(sw::kWrongLength);
    if (command[2] != 0 || command[3] != 0) return status(sw::kIncorrectP1P2);
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<unsigned> byte(0, 255);
    Bytes data(expected_length(command[4]));
    for (auto& b : data) b = static_cast<std::uint8_t>(byte(generator));
    return data_and_status(std::move(data), sw::kSuccess);
}

}  // namespace emulator
