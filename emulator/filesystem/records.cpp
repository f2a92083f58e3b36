// READ, UPDATE, WRITE, APPEND and SEARCH RECORD (ISO 7816-4 11.4) on linear fixed, linear
// variable and cyclic EFs: by record number, the current record, or the first, last, next
// or previous one (of any identifier, or of the identifier in P1: a record's first byte).
#include "emulator/filesystem/filesystem_card.h"
#include "emulator/filesystem/replies.h"

namespace emulator::filesystem {
namespace {

enum class RecordMode : std::uint8_t {
    First = 0,
    Last = 1,
    Next = 2,
    Previous = 3,
    Number = 4,        // P1; 00: the current record
    NumberToLast = 5,  // READ RECORD: P1 up to the last
    LastToNumber = 6,  // READ RECORD: the last down to P1
};

// SEARCH RECORD's own P2 modes.
constexpr std::uint8_t kSearchForward = 4;
constexpr std::uint8_t kSearchBackward = 5;
constexpr std::uint8_t kSearchEnhanced = 6;

constexpr std::uint8_t kModeMask = 0x07;
constexpr std::uint8_t kNoShortId = 0x00;
constexpr std::uint8_t kShortIdRfu = 0x1F;

struct RecordAddress {
    std::optional<std::uint8_t> short_id;
    RecordMode mode = RecordMode::Number;
};

std::optional<RecordAddress> record_address(std::uint8_t p2) {
    const std::uint8_t short_id = p2 >> 3;
    const std::uint8_t mode = p2 & kModeMask;
    if (short_id == kShortIdRfu || mode == kModeMask) return std::nullopt;
    RecordAddress address;
    if (short_id != kNoShortId) address.short_id = short_id;
    address.mode = static_cast<RecordMode>(mode);
    return address;
}

bool matches(const Bytes& record, std::uint8_t identifier) {
    return identifier == 0 || (!record.empty() && record[0] == identifier);
}

// The index a first/last/next/previous step lands on, from the current record.
std::optional<std::size_t> step(const FileNode& file, RecordMode mode, std::uint8_t identifier,
                                std::optional<std::size_t> current) {
    const std::size_t count = file.records.size();
    auto forward_from = [&](std::size_t start) -> std::optional<std::size_t> {
        for (std::size_t i = start; i < count; ++i)
            if (matches(file.records[i], identifier)) return i;
        return std::nullopt;
    };
    auto backward_from = [&](std::size_t start) -> std::optional<std::size_t> {
        for (std::size_t i = start + 1; i-- > 0;)
            if (i < count && matches(file.records[i], identifier)) return i;
        return std::nullopt;
    };
    switch (mode) {
    case RecordMode::First: return forward_from(0);
    case RecordMode::Last: return count == 0 ? std::nullopt : backward_from(count - 1);
    case RecordMode::Next: return current ? forward_from(*current + 1) : forward_from(0);
    case RecordMode::Previous:
        if (!current) return count == 0 ? std::nullopt : backward_from(count - 1);
        return *current == 0 ? std::nullopt : backward_from(*current - 1);
    default: return std::nullopt;
    }
}

// Record P1 (1-based), or the current record for 00.
std::optional<std::size_t> numbered(const FileNode& file, std::uint8_t p1, std::optional<std::size_t> current) {
    if (p1 == 0) return current;
    if (p1 == 0xFF || p1 > file.records.size()) return std::nullopt;
    return static_cast<std::size_t>(p1 - 1);
}

bool fits(const FileNode& file, std::size_t length) {
    if (length == 0 || length > file.record_size) return false;
    return file.kind == FileKind::LinearVariable || length == file.record_size;
}

}  // namespace

Bytes FileSystemCard::read_record(const Apdu& apdu, ChannelState& channel) {
    if (apdu.nc() != 0) return status(sw::kWrongLength);
    auto address = record_address(apdu.header.p2);
    if (!address) return status(sw::kIncorrectP1P2);
    auto target = target_ef(channel, address->short_id);
    if (auto* refused = std::get_if<StatusWord>(&target)) return status(*refused);
    const FileNode& file = model_.files[std::get<std::size_t>(target)];
    if (!file.has_records()) return status(sw::kIncompatibleWithFileStructure);
    if (!allowed(file.read, channel)) return status(sw::kSecurityStatusNotSatisfied);
    const std::uint8_t p1 = apdu.header.p1;

    if (address->mode == RecordMode::NumberToLast || address->mode == RecordMode::LastToNumber) {
        auto from = numbered(file, p1, channel.record);
        if (!from) return status(sw::kRecordNotFound);
        std::vector<std::size_t> order;
        for (std::size_t i = *from; i < file.records.size(); ++i) order.push_back(i);
        if (address->mode == RecordMode::LastToNumber) std::reverse(order.begin(), order.end());
        Bytes data;
        bool cut = false;
        for (std::size_t index : order) {
            const Bytes& record = file.records[index];
            if (data.size() + record.size() > wanted(apdu)) {
                cut = true;
                break;
            }
            data.insert(data.end(), record.begin(), record.end());
        }
        return with_status(std::move(data), cut ? sw::kEndReachedBeforeLe : sw::kSuccess);
    }
    std::optional<std::size_t> found;
    if (address->mode == RecordMode::Number) {
        found = numbered(file, p1, channel.record);
    } else {
        found = step(file, address->mode, p1, channel.record);
        if (found) channel.record = found;
    }
    if (!found) return status(sw::kRecordNotFound);
    return whole_or_wrong_le(apdu, file.records[*found]);
}

Bytes FileSystemCard::write_record(const Apdu& apdu, ChannelState& channel) {
    if (apdu.has_le()) return status(sw::kWrongLength);
    auto address = record_address(apdu.header.p2);
    if (!address || address->mode > RecordMode::Number) return status(sw::kIncorrectP1P2);
    const std::uint8_t p1 = apdu.header.p1;
    if (address->mode != RecordMode::Number && p1 != 0) return status(sw::kIncorrectP1P2);
    auto target = target_ef(channel, address->short_id);
    if (auto* refused = std::get_if<StatusWord>(&target)) return status(*refused);
    FileNode& file = model_.files[std::get<std::size_t>(target)];
    if (!file.has_records()) return status(sw::kIncompatibleWithFileStructure);
    if (!allowed(file.update, channel)) return status(sw::kSecurityStatusNotSatisfied);
    if (!fits(file, apdu.nc())) return status(sw::kWrongLength);
    std::optional<std::size_t> found = address->mode == RecordMode::Number
                                           ? numbered(file, p1, channel.record)
                                           : step(file, address->mode, 0, channel.record);
    if (!found) return status(sw::kRecordNotFound);
    if (address->mode != RecordMode::Number) channel.record = found;
    Bytes previous = std::move(file.records[*found]);
    file.records[*found].assign(apdu.data.begin(), apdu.data.end());
    if (!keep()) {
        model_.files[std::get<std::size_t>(target)].records[*found] = std::move(previous);
        return status(sw::kMemoryFailure);
    }
    return status(sw::kSuccess);
}

Bytes FileSystemCard::append_record(const Apdu& apdu, ChannelState& channel) {
    if (apdu.has_le()) return status(sw::kWrongLength);
    if (apdu.header.p1 != 0 || (apdu.header.p2 & kModeMask) != 0) return status(sw::kIncorrectP1P2);
    auto address = record_address(apdu.header.p2);
    if (!address) return status(sw::kIncorrectP1P2);
    auto target = target_ef(channel, address->short_id);
    if (auto* refused = std::get_if<StatusWord>(&target)) return status(*refused);
    FileNode& file = model_.files[std::get<std::size_t>(target)];
    if (!file.has_records()) return status(sw::kIncompatibleWithFileStructure);
    if (!allowed(file.update, channel)) return status(sw::kSecurityStatusNotSatisfied);
    if (!fits(file, apdu.nc())) return status(sw::kWrongLength);
    const std::vector<Bytes> previous = file.records;
    Bytes record(apdu.data.begin(), apdu.data.end());
    if (file.kind == FileKind::Cyclic) {
        // The newest record is record 1; a full cyclic file drops its oldest.
        file.records.insert(file.records.begin(), std::move(record));
        if (file.records.size() > file.max_records) file.records.pop_back();
        channel.record = 0;
    } else {
        if (file.records.size() >= file.max_records) return status(sw::kNotEnoughMemory);
        file.records.push_back(std::move(record));
        channel.record = file.records.size() - 1;
    }
    if (!keep()) {
        model_.files[std::get<std::size_t>(target)].records = previous;
        channel.record.reset();
        return status(sw::kMemoryFailure);
    }
    return status(sw::kSuccess);
}

Bytes FileSystemCard::search_record(const Apdu& apdu, ChannelState& channel) {
    auto address = record_address(apdu.header.p2);
    const std::uint8_t mode = apdu.header.p2 & kModeMask;
    if (mode == kSearchEnhanced) return status(sw::kFunctionNotSupported);
    if (!address || (mode != kSearchForward && mode != kSearchBackward)) return status(sw::kIncorrectP1P2);
    if (apdu.nc() == 0) return status(sw::kWrongLength);
    auto target = target_ef(channel, address->short_id);
    if (auto* refused = std::get_if<StatusWord>(&target)) return status(*refused);
    const FileNode& file = model_.files[std::get<std::size_t>(target)];
    if (!file.has_records()) return status(sw::kIncompatibleWithFileStructure);
    if (!allowed(file.read, channel)) return status(sw::kSecurityStatusNotSatisfied);
    const bool forward = mode == kSearchForward;
    std::size_t start = 0;
    if (apdu.header.p1 != 0) {
        if (apdu.header.p1 > file.records.size()) return status(sw::kRecordNotFound);
        start = apdu.header.p1 - 1u;
    } else if (!forward) {
        if (file.records.empty()) return status(sw::kRecordNotFound);
        start = file.records.size() - 1;
    }
    Bytes numbers;
    auto holds = [&](const Bytes& record) {
        return std::search(record.begin(), record.end(), apdu.data.begin(), apdu.data.end()) != record.end();
    };
    if (forward) {
        for (std::size_t i = start; i < file.records.size(); ++i)
            if (holds(file.records[i])) numbers.push_back(static_cast<std::uint8_t>(i + 1));
    } else {
        for (std::size_t i = start + 1; i-- > 0;)
            if (holds(file.records[i])) numbers.push_back(static_cast<std::uint8_t>(i + 1));
    }
    if (numbers.empty()) return status(sw::kRecordNotFound);
    channel.record = static_cast<std::size_t>(numbers.front() - 1);
    return with_status(std::move(numbers), sw::kSuccess);
}

}  // namespace emulator::filesystem
