// READ, UPDATE, WRITE and ERASE BINARY (ISO 7816-4 11.3), even instructions with the offset
// in P1 P2 (15 bits, or 8 with a short EF identifier in P1) and odd ones with the offset as
// data object 54, which reaches past 32767.
#include "emulator/filesystem/filesystem_card.h"
#include "emulator/filesystem/replies.h"

namespace emulator::filesystem {
namespace {

constexpr std::uint8_t kShortIdInP1 = 0x80;
constexpr std::uint8_t kOddBit = 0x01;
constexpr std::uint8_t kTagOffset = 0x54;
constexpr std::uint8_t kTagData = 0x53;
constexpr std::uint8_t kTagDataConstructed = 0x73;
constexpr std::size_t kLongestOffsetBytes = 4;

struct Addressing {
    std::optional<std::uint8_t> short_id;
    std::optional<std::uint16_t> file_id;  // odd instructions: a file of the current DF by id
    std::size_t offset = 0;
    Bytes data;                      // what to write, for the writing commands
    std::optional<std::size_t> end;  // ERASE BINARY's end offset
};

struct Tlv {
    std::uint8_t tag = 0;
    std::span<const std::uint8_t> value;
};

// The one-byte-tag BER-TLV objects of an odd instruction's data; nullopt when malformed.
std::optional<std::vector<Tlv>> simple_tlvs(std::span<const std::uint8_t> data) {
    std::vector<Tlv> objects;
    std::size_t at = 0;
    while (at < data.size()) {
        Tlv object;
        object.tag = data[at++];
        if ((object.tag & 0x1F) == 0x1F || at >= data.size()) return std::nullopt;  // multi-byte tags are not ours
        std::size_t length = data[at++];
        if (length > 0x80) {
            const std::size_t count = length & 0x7F;
            if (count == 0 || count > 3 || data.size() - at < count) return std::nullopt;
            length = 0;
            for (std::size_t i = 0; i < count; ++i) length = length << 8 | data[at++];
        } else if (length == 0x80) {
            return std::nullopt;
        }
        if (data.size() - at < length) return std::nullopt;
        object.value = data.subspan(at, length);
        at += length;
        objects.push_back(object);
    }
    return objects;
}

std::optional<std::size_t> number_in(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > kLongestOffsetBytes) return std::nullopt;
    std::size_t value = 0;
    for (std::uint8_t b : bytes) value = value << 8 | b;
    return value;
}

// Where the command works and with what, or the status word that refuses it.
std::variant<Addressing, iso7816::StatusWord> addressing_of(const iso7816::Apdu& apdu, bool erase) {
    Addressing address;
    const std::uint8_t p1 = apdu.header.p1;
    const std::uint8_t p2 = apdu.header.p2;
    if ((apdu.header.ins & kOddBit) == 0) {
        if (p1 & kShortIdInP1) {
            if ((p1 & 0x60) != 0) return sw::kIncorrectP1P2;
            const std::uint8_t short_id = p1 & 0x1F;
            if (short_id == 0 || short_id == 0x1F) return sw::kIncorrectP1P2;
            address.short_id = short_id;
            address.offset = p2;
        } else {
            address.offset = static_cast<std::size_t>(p1) << 8 | p2;
        }
        if (erase) {
            if (apdu.nc() == 2) {
                address.end = static_cast<std::size_t>(apdu.data[0]) << 8 | apdu.data[1];
            } else if (apdu.nc() != 0) {
                return sw::kWrongLength;
            }
        } else {
            address.data.assign(apdu.data.begin(), apdu.data.end());
        }
        return address;
    }
    const std::uint16_t file = static_cast<std::uint16_t>(p1 << 8 | p2);
    if (file != 0) {
        if (p1 == 0 && p2 <= 0x1E) {
            address.short_id = p2;
        } else {
            address.file_id = file;
        }
    }
    auto objects = simple_tlvs(apdu.data);
    if (!objects) return sw::kIncorrectDataField;
    bool offset_seen = false;
    for (const Tlv& object : *objects) {
        if (object.tag == kTagOffset) {
            auto value = number_in(object.value);
            if (!value) return sw::kIncorrectDataField;
            if (!offset_seen) {
                address.offset = *value;
                offset_seen = true;
            } else if (erase) {
                address.end = *value;
            }
        } else if (object.tag == kTagData || object.tag == kTagDataConstructed) {
            address.data.assign(object.value.begin(), object.value.end());
        }
    }
    if (!offset_seen) return sw::kIncorrectDataField;
    return address;
}

// An odd READ BINARY's data goes back in data object 53.
Bytes wrapped_in_53(const Bytes& data) {
    Bytes out{kTagData};
    const std::size_t size = data.size();
    if (size < 0x80) {
        out.push_back(static_cast<std::uint8_t>(size));
    } else if (size <= 0xFF) {
        out.insert(out.end(), {0x81, static_cast<std::uint8_t>(size)});
    } else {
        out.insert(out.end(), {0x82, static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size & 0xFF)});
    }
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

}  // namespace

std::variant<std::size_t, iso7816::StatusWord> FileSystemCard::target_ef(ChannelState& channel,
                                                                         std::optional<std::uint8_t> short_id) {
    if (short_id) {
        for (std::size_t child : model_.files[channel.current_df].children) {
            if (model_.files[child].short_id != short_id) continue;
            if (channel.current_ef != child) channel.record.reset();
            channel.current_ef = child;
            return child;
        }
        return sw::kFileNotFound;
    }
    if (channel.current_ef == kNoFile) return sw::kNoCurrentFile;
    return channel.current_ef;
}

Bytes FileSystemCard::read_binary(const Apdu& apdu, ChannelState& channel) {
    const bool odd = (apdu.header.ins & kOddBit) != 0;
    if (!odd && apdu.nc() != 0) return status(sw::kWrongLength);
    auto address = addressing_of(apdu, false);
    if (auto* refused = std::get_if<StatusWord>(&address)) return status(*refused);
    const Addressing& where = std::get<Addressing>(address);
    if (where.file_id) {
        auto found = find_child(channel.current_df, *where.file_id);
        if (!found) return status(sw::kFileNotFound);
        channel.current_ef = *found;
    }
    auto target = target_ef(channel, where.short_id);
    if (auto* refused = std::get_if<StatusWord>(&target)) return status(*refused);
    const FileNode& file = model_.files[std::get<std::size_t>(target)];
    if (file.kind != FileKind::Transparent) return status(sw::kIncompatibleWithFileStructure);
    if (!allowed(file.read, channel)) return status(sw::kSecurityStatusNotSatisfied);
    if (where.offset >= file.contents.size()) return status(sw::kWrongParametersOffset);
    // An odd instruction's reply carries 53 and its length too, which Ne counts.
    const std::size_t room = odd ? (wanted(apdu) > 4 ? wanted(apdu) - 4 : 0) : wanted(apdu);
    const std::size_t count = std::min(room, file.contents.size() - where.offset);
    const auto start = file.contents.begin() + static_cast<std::ptrdiff_t>(where.offset);
    Bytes data(start, start + static_cast<std::ptrdiff_t>(count));
    const StatusWord word = count < room && !asks_for_all(apdu) ? sw::kEndReachedBeforeLe : sw::kSuccess;
    return with_status(odd ? wrapped_in_53(data) : std::move(data), word);
}

Bytes FileSystemCard::write_binary(const Apdu& apdu, ChannelState& channel) {
    if (apdu.has_le()) return status(sw::kWrongLength);
    auto address = addressing_of(apdu, false);
    if (auto* refused = std::get_if<StatusWord>(&address)) return status(*refused);
    const Addressing& where = std::get<Addressing>(address);
    if (where.data.empty()) return status(sw::kWrongLength);
    if (where.file_id) {
        auto found = find_child(channel.current_df, *where.file_id);
        if (!found) return status(sw::kFileNotFound);
        channel.current_ef = *found;
    }
    auto target = target_ef(channel, where.short_id);
    if (auto* refused = std::get_if<StatusWord>(&target)) return status(*refused);
    FileNode& file = model_.files[std::get<std::size_t>(target)];
    if (file.kind != FileKind::Transparent) return status(sw::kIncompatibleWithFileStructure);
    if (!allowed(file.update, channel)) return status(sw::kSecurityStatusNotSatisfied);
    if (where.offset >= file.contents.size()) return status(sw::kWrongParametersOffset);
    if (where.data.size() > file.contents.size() - where.offset) return status(sw::kNotEnoughMemory);
    const auto start = file.contents.begin() + static_cast<std::ptrdiff_t>(where.offset);
    const Bytes previous(start, start + static_cast<std::ptrdiff_t>(where.data.size()));
    std::copy(where.data.begin(), where.data.end(), start);
    if (!keep()) {
        std::copy(
            previous.begin(), previous.end(),
            model_.files[std::get<std::size_t>(target)].contents.begin() + static_cast<std::ptrdiff_t>(where.offset));
        return status(sw::kMemoryFailure);
    }
    return status(sw::kSuccess);
}

Bytes FileSystemCard::erase_binary(const Apdu& apdu, ChannelState& channel) {
    if (apdu.has_le()) return status(sw::kWrongLength);
    auto address = addressing_of(apdu, true);
    if (auto* refused = std::get_if<StatusWord>(&address)) return status(*refused);
    const Addressing& where = std::get<Addressing>(address);
    if (where.file_id) {
        auto found = find_child(channel.current_df, *where.file_id);
        if (!found) return status(sw::kFileNotFound);
        channel.current_ef = *found;
    }
    auto target = target_ef(channel, where.short_id);
    if (auto* refused = std::get_if<StatusWord>(&target)) return status(*refused);
    FileNode& file = model_.files[std::get<std::size_t>(target)];
    if (file.kind != FileKind::Transparent) return status(sw::kIncompatibleWithFileStructure);
    if (!allowed(file.update, channel)) return status(sw::kSecurityStatusNotSatisfied);
    const std::size_t size = file.contents.size();
    const std::size_t end = where.end.value_or(size);
    if (where.offset >= size || end > size || end < where.offset) return status(sw::kWrongParametersOffset);
    const auto start = file.contents.begin() + static_cast<std::ptrdiff_t>(where.offset);
    const auto stop = file.contents.begin() + static_cast<std::ptrdiff_t>(end);
    const Bytes previous(start, stop);
    std::fill(start, stop, 0x00);
    if (!keep()) {
        std::copy(
            previous.begin(), previous.end(),
            model_.files[std::get<std::size_t>(target)].contents.begin() + static_cast<std::ptrdiff_t>(where.offset));
        return status(sw::kMemoryFailure);
    }
    return status(sw::kSuccess);
}

}  // namespace emulator::filesystem
