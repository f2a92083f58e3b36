// GET DATA and PUT DATA: the card's containers, named by the tag list 5C (or, for the
// discovery object and the biometric group template, by their own tags).

#include "emulator/piv/piv_card.h"

#include "iso7816/ber_tlv_reader.h"
#include "iso7816/ber_tlv_writer.h"

namespace emulator::piv {
namespace {

constexpr std::uint8_t kDataP1 = 0x3F;
constexpr std::uint8_t kDataP2 = 0xFF;
constexpr std::uint32_t kTagList = 0x5C;
constexpr std::uint32_t kDataField = 0x53;
constexpr std::uint32_t kBiometricGroupTemplate = 0x7F61;
constexpr std::size_t kLongestTag = 3;

bool names_its_own_tag(std::uint32_t tag) { return tag == kDiscoveryTag || tag == kBiometricGroupTemplate; }

std::optional<std::uint32_t> tag_from_list(std::span<const std::uint8_t> list) {
    if (list.empty() || list.size() > kLongestTag) return std::nullopt;
    std::uint32_t tag = 0;
    for (std::uint8_t byte : list) tag = tag << 8 | byte;
    return tag;
}

struct ObjectWrite {
    std::uint32_t tag = 0;
    std::span<const std::uint8_t> value;
};

std::optional<ObjectWrite> object_write(std::span<const std::uint8_t> data) {
    auto items = iso7816::read_tlv_level(data);
    if (!items || items->empty()) return std::nullopt;
    if (items->size() == 1 && names_its_own_tag(items->front().tag))
        return ObjectWrite{items->front().tag, items->front().value};
    if (items->size() != 2 || items.value()[0].tag != kTagList || items.value()[1].tag != kDataField)
        return std::nullopt;
    auto tag = tag_from_list(items.value()[0].value);
    if (!tag || names_its_own_tag(*tag)) return std::nullopt;
    return ObjectWrite{*tag, items.value()[1].value};
}

}  // namespace

PivCard::Reply PivCard::get_data(const iso7816::Apdu& command) const {
    if (command.header.p1 != kDataP1 || command.header.p2 != kDataP2) return status(iso7816::sw::kIncorrectP1P2);
    auto list = iso7816::read_single_tlv(command.data);
    if (!list || list->tag != kTagList) return status(iso7816::sw::kIncorrectDataField);
    auto tag = tag_from_list(list->value);
    if (!tag) return status(iso7816::sw::kIncorrectDataField);
    auto found = state_.objects.find(*tag);
    if (found == state_.objects.end()) return status(iso7816::sw::kFileNotFound);
    if (needs_pin_to_read(*tag) && !security_.pin_verified) return status(iso7816::sw::kSecurityStatusNotSatisfied);
    Reply reply;
    iso7816::append_tlv(reply.data, names_its_own_tag(*tag) ? *tag : kDataField, found->second);
    return reply;
}

PivCard::Reply PivCard::put_data(const iso7816::Apdu& command) {
    if (command.header.p1 != kDataP1 || command.header.p2 != kDataP2) return status(iso7816::sw::kIncorrectP1P2);
    if (!security_.management_key) return status(iso7816::sw::kSecurityStatusNotSatisfied);
    auto write = object_write(command.data);
    if (!write || !is_data_object_tag(write->tag)) return status(iso7816::sw::kIncorrectDataField);
    if (write->value.size() > kLargestObject) return status(iso7816::sw::kNotEnoughMemory);
    PivState next = state_;
    // An empty value deletes the object, as clients do to clear a slot's certificate.
    if (write->value.empty()) {
        next.objects.erase(write->tag);
    } else {
        next.objects[write->tag] = Bytes(write->value.begin(), write->value.end());
    }
    if (!commit(std::move(next))) return status(iso7816::sw::kMemoryFailure);
    return status(iso7816::sw::kSuccess);
}

}  // namespace emulator::piv
