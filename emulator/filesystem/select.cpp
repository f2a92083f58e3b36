// SELECT (ISO 7816-4 11.2.2) and what it answers: FCP, FCI, FMD or nothing.
#include "emulator/filesystem/filesystem_card.h"
#include "emulator/filesystem/replies.h"
#include "iso7816/ber_tlv_writer.h"

namespace emulator::filesystem {
namespace {

enum class SelectBy : std::uint8_t {
    Identifier = 0x00,  // MF, DF or EF, or the MF with no data
    ChildDf = 0x01,
    ChildEf = 0x02,
    Parent = 0x03,
    Name = 0x04,
    PathFromMf = 0x08,
    PathFromCurrentDf = 0x09,
};

constexpr std::uint8_t kAnswerMask = 0x0C;
constexpr std::uint8_t kAnswerFci = 0x00;
constexpr std::uint8_t kAnswerFcp = 0x04;
constexpr std::uint8_t kAnswerFmd = 0x08;
constexpr std::uint8_t kAnswerNothing = 0x0C;
constexpr std::uint8_t kOccurrenceMask = 0x03;
constexpr std::uint8_t kFirstOccurrence = 0x00;
constexpr std::uint8_t kNextOccurrence = 0x02;

constexpr std::uint8_t kTagFcp = 0x62;
constexpr std::uint8_t kTagFmd = 0x64;
constexpr std::uint8_t kTagFci = 0x6F;
constexpr std::uint8_t kTagSize = 0x80;
constexpr std::uint8_t kTagDescriptor = 0x82;
constexpr std::uint8_t kTagFileId = 0x83;
constexpr std::uint8_t kTagDfName = 0x84;
constexpr std::uint8_t kTagShortId = 0x88;
constexpr std::uint8_t kTagLifeCycle = 0x8A;
constexpr std::uint8_t kTagSecurityCompact = 0x8C;
constexpr std::uint8_t kOperationalActivated = 0x05;
// The file descriptor byte, and for record files the data coding byte that follows it.
constexpr std::uint8_t kDescriptorDf = 0x38;
constexpr std::uint8_t kDescriptorTransparent = 0x01;
constexpr std::uint8_t kDescriptorLinearFixed = 0x02;
constexpr std::uint8_t kDescriptorLinearVariable = 0x04;
constexpr std::uint8_t kDescriptorCyclic = 0x06;
constexpr std::uint8_t kDataCoding = 0x21;  // proprietary writes, one-byte data units
// Compact security attributes: the access mode byte's bits for UPDATE and READ, and the
// condition bytes: always, never, or user authentication (b5) with the PIN's reference in
// b4 to b1 (the kit's own use of the SE number bits).
constexpr std::uint8_t kModeUpdate = 0x02;
constexpr std::uint8_t kModeRead = 0x01;
constexpr std::uint8_t kConditionAlways = 0x00;
constexpr std::uint8_t kConditionNever = 0xFF;
constexpr std::uint8_t kConditionUserAuthentication = 0x10;

void append_tlv(Bytes& out, std::uint8_t tag, const Bytes& value) { iso7816::append_tlv(out, tag, value); }

Bytes big_endian(std::size_t value, std::size_t bytes) {
    Bytes out(bytes);
    for (std::size_t i = 0; i < bytes; ++i) out[bytes - 1 - i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
    return out;
}

std::uint8_t condition_byte(const Access& access) {
    switch (access.rule) {
    case Access::Rule::Always: return kConditionAlways;
    case Access::Rule::Never: return kConditionNever;
    case Access::Rule::Pin: return static_cast<std::uint8_t>(kConditionUserAuthentication | (access.pin & 0x0F));
    }
    return kConditionNever;
}

Bytes template_of(std::uint8_t tag, const Bytes& body) { return iso7816::tlv(tag, body); }

}  // namespace

std::optional<std::size_t> FileSystemCard::find_child(std::size_t df, std::uint16_t id) const {
    for (std::size_t child : model_.files[df].children)
        if (model_.files[child].id == id) return child;
    return std::nullopt;
}

// P1 = 00: the MF, or a file among the current DF's children, the current DF itself, its
// parent, or the parent's children, in that order.
std::optional<std::size_t> FileSystemCard::select_by_id(const ChannelState& channel, std::uint16_t id) const {
    if (id == kMasterFileId) return 0;
    const std::size_t current = channel.current_df;
    if (auto child = find_child(current, id)) return child;
    if (model_.files[current].id == id) return current;
    const std::size_t parent = model_.files[current].parent;
    if (parent == kNoFile) return std::nullopt;
    if (model_.files[parent].id == id) return parent;
    return find_child(parent, id);
}

// The first DF after `after` (in profile order) whose name starts with the given bytes.
std::optional<std::size_t> FileSystemCard::find_by_name(std::span<const std::uint8_t> name, std::size_t after) const {
    for (std::size_t i = after == kNoFile ? 0 : after + 1; i < model_.files.size(); ++i) {
        const Bytes& df_name = model_.files[i].df_name;
        if (model_.files[i].is_df() && df_name.size() >= name.size() &&
            std::equal(name.begin(), name.end(), df_name.begin()))
            return i;
    }
    return std::nullopt;
}

Bytes FileSystemCard::control_parameters(std::size_t index) const {
    const FileNode& file = model_.files[index];
    Bytes body;
    if (file.kind == FileKind::Transparent) {
        const std::size_t size = file.contents.size();
        append_tlv(body, kTagSize, big_endian(size, size > 0xFFFF ? 3 : 2));
        append_tlv(body, kTagDescriptor, {kDescriptorTransparent});
    } else if (file.has_records()) {
        append_tlv(body, kTagSize, big_endian(file.record_size * file.max_records, 2));
        const std::uint8_t descriptor = file.kind == FileKind::LinearFixed      ? kDescriptorLinearFixed
                                        : file.kind == FileKind::LinearVariable ? kDescriptorLinearVariable
                                                                                : kDescriptorCyclic;
        append_tlv(body, kTagDescriptor,
                   {descriptor, kDataCoding, 0x00, static_cast<std::uint8_t>(file.record_size),
                    static_cast<std::uint8_t>(file.records.size())});
    } else {
        append_tlv(body, kTagDescriptor, {kDescriptorDf});
    }
    append_tlv(body, kTagFileId, big_endian(file.id, 2));
    if (!file.df_name.empty()) append_tlv(body, kTagDfName, file.df_name);
    if (file.short_id) append_tlv(body, kTagShortId, {static_cast<std::uint8_t>(*file.short_id << 3)});
    append_tlv(body, kTagLifeCycle, {kOperationalActivated});
    if (!file.is_df())
        append_tlv(body, kTagSecurityCompact,
                   {static_cast<std::uint8_t>(kModeUpdate | kModeRead), condition_byte(file.update),
                    condition_byte(file.read)});
    return body;
}

Bytes FileSystemCard::management_data(std::size_t index) const {
    const FileNode& file = model_.files[index];
    Bytes body;
    if (!file.df_name.empty()) append_tlv(body, kTagDfName, file.df_name);
    return body;
}

Bytes FileSystemCard::select(const Apdu& apdu, ChannelState& channel) {
    const std::uint8_t p1 = apdu.header.p1;
    const std::uint8_t p2 = apdu.header.p2;
    if ((p2 & 0xF0) != 0) return status(sw::kIncorrectP1P2);
    const std::uint8_t occurrence = p2 & kOccurrenceMask;
    const auto data = apdu.data;
    auto id_at = [&](std::size_t at) { return static_cast<std::uint16_t>(data[at] << 8 | data[at + 1]); };

    std::optional<std::size_t> found;
    switch (static_cast<SelectBy>(p1)) {
    case SelectBy::Identifier:
        if (data.empty()) {
            found = 0;
        } else {
            if (data.size() != 2) return status(sw::kWrongLength);
            found = select_by_id(channel, id_at(0));
        }
        break;
    case SelectBy::ChildDf:
    case SelectBy::ChildEf: {
        if (data.size() != 2) return status(sw::kWrongLength);
        found = find_child(channel.current_df, id_at(0));
        const bool wants_df = static_cast<SelectBy>(p1) == SelectBy::ChildDf;
        if (found && model_.files[*found].is_df() != wants_df) found.reset();
        break;
    }
    case SelectBy::Parent:
        if (!data.empty()) return status(sw::kWrongLength);
        if (model_.files[channel.current_df].parent == kNoFile) return status(sw::kFileNotFound);
        found = model_.files[channel.current_df].parent;
        break;
    case SelectBy::Name:
        if (data.empty() || data.size() > 16) return status(sw::kWrongLength);
        if (occurrence == kFirstOccurrence) {
            found = find_by_name(data, kNoFile);
        } else if (occurrence == kNextOccurrence) {
            found = find_by_name(data, channel.current_df);
        } else {
            return status(sw::kFunctionNotSupported);  // last and previous occurrences
        }
        break;
    case SelectBy::PathFromMf:
    case SelectBy::PathFromCurrentDf: {
        if (data.empty() || data.size() % 2 != 0) return status(sw::kWrongLength);
        std::size_t at = static_cast<SelectBy>(p1) == SelectBy::PathFromMf ? 0 : channel.current_df;
        std::size_t start = 0;
        if (static_cast<SelectBy>(p1) == SelectBy::PathFromMf && id_at(0) == kMasterFileId)
            start = 2;  // the MF's own id is left out, or not
        found = at;
        for (std::size_t i = start; i < data.size() && found; i += 2) {
            if (!model_.files[*found].is_df()) {
                found.reset();
                break;
            }
            found = find_child(*found, id_at(i));
        }
        break;
    }
    default: return status(sw::kIncorrectP1P2);
    }
    if (!found) return status(sw::kFileNotFound);

    const FileNode& file = model_.files[*found];
    if (file.is_df()) {
        channel.current_df = *found;
        channel.current_ef = kNoFile;
    } else {
        channel.current_df = file.parent;
        channel.current_ef = *found;
    }
    channel.record.reset();

    switch (p2 & kAnswerMask) {
    case kAnswerFci: return whole_or_wrong_le(apdu, template_of(kTagFci, control_parameters(*found)));
    case kAnswerFcp: return whole_or_wrong_le(apdu, template_of(kTagFcp, control_parameters(*found)));
    case kAnswerFmd: return whole_or_wrong_le(apdu, template_of(kTagFmd, management_data(*found)));
    case kAnswerNothing: break;
    }
    return status(sw::kSuccess);
}

}  // namespace emulator::filesystem
