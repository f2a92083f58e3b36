// GENERATE ASYMMETRIC KEY PAIR, key import (PUT DATA odd), PERFORM SECURITY OPERATION and
// INTERNAL AUTHENTICATE.

#include "emulator/openpgp/openpgp_card.h"
#include "iso7816/ber_tlv_reader.h"
#include "iso7816/ber_tlv_writer.h"

namespace emulator::openpgp {
namespace {

constexpr std::uint8_t kGenerate = 0x80;
constexpr std::uint8_t kReadPublicKey = 0x81;
constexpr std::uint16_t kComputeDigitalSignature = 0x9E9A;
constexpr std::uint16_t kDecipher = 0x8086;
constexpr std::uint16_t kEncipher = 0x8680;
constexpr std::uint32_t kTagSignatureKey = 0xB6;
constexpr std::uint32_t kTagDecryptionKey = 0xB8;
constexpr std::uint32_t kTagAuthenticationKey = 0xA4;
constexpr std::uint32_t kTagPublicKey = 0x7F49;
constexpr std::uint32_t kTagExtendedHeaderList = 0x4D;
constexpr std::uint32_t kTagKeyTemplate = 0x7F48;
constexpr std::uint32_t kTagKeyData = 0x5F48;
constexpr std::uint32_t kTagCipherTemplate = 0xA6;
constexpr std::uint32_t kTagPublicPoint = 0x86;
constexpr std::uint8_t kRsaPaddingIndicator = 0x00;
constexpr std::uint8_t kNativePointPrefix = 0x40;
constexpr std::size_t kX25519PointSize = 32;
constexpr std::uint32_t kSignatureCounterLimit = 0xFFFFFF;

std::optional<KeySlot> slot_of_template(std::uint32_t tag) {
    switch (tag) {
    case kTagSignatureKey: return KeySlot::signature;
    case kTagDecryptionKey: return KeySlot::decryption;
    case kTagAuthenticationKey: return KeySlot::authentication;
    default: return std::nullopt;
    }
}

// The key named by a control reference template (B6, B8 or A4, empty or not), alone in the data.
std::optional<KeySlot> slot_of_reference(std::span<const std::uint8_t> data) {
    auto element = iso7816::read_single_tlv(data);
    if (!element) return std::nullopt;
    return slot_of_template(element->tag);
}

// 7F48 lists tags with lengths and no values: the order and sizes of the parts in 5F48.
std::optional<KeyParts> split_key_data(std::span<const std::uint8_t> list, std::span<const std::uint8_t> data) {
    KeyParts parts;
    std::size_t at = 0;
    while (!list.empty()) {
        // Each entry parses as an element whose value is empty; its length is read apart.
        const std::uint8_t tag = list[0];
        if (list.size() < 2) return std::nullopt;
        std::size_t length = list[1];
        std::size_t header = 2;
        if (length == 0x81 || length == 0x82) {
            const std::size_t count = length & 0x7F;
            if (list.size() < 2 + count) return std::nullopt;
            length = 0;
            for (std::size_t i = 0; i < count; ++i) length = length << 8 | list[2 + i];
            header += count;
        } else if (length > 0x7F) {
            return std::nullopt;
        }
        list = list.subspan(header);
        if (data.size() - at < length || parts.contains(tag)) return std::nullopt;
        parts[tag].assign(data.begin() + static_cast<std::ptrdiff_t>(at),
                          data.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    if (at != data.size()) return std::nullopt;
    return parts;
}

}  // namespace

OpenPgpCard::Reply OpenPgpCard::generate_key_pair(const Command& command) {
    if ((command.p1 != kGenerate && command.p1 != kReadPublicKey) || command.p2 != 0) {
        return fail(sw::kIncorrectP1P2);
    }
    auto slot = slot_of_reference(command.data);
    if (!slot) return fail(sw::kIncorrectDataField);
    if (command.p1 == kReadPublicKey) {
        const auto& key = state_.key(*slot).key;
        if (!key) return fail(sw::kReferencedDataNotFound);
        return ok(iso7816::tlv(kTagPublicKey, key->public_key_objects()));
    }
    if (!security_.admin) return fail(sw::kSecurityStatusNotSatisfied);
    auto generated = PrivateKey::generate(state_.key(*slot).algorithm);
    if (!generated) return fail(sw::kNoPreciseDiagnosis);
    CardState before = state_;
    KeyRecord& record = state_.key(*slot);
    record.key = std::make_shared<const PrivateKey>(std::move(generated).value());
    record.origin = KeyOrigin::generated;
    record.fingerprint.assign(kFingerprintSize, 0);
    record.generation_time.assign(kTimestampSize, 0);
    if (*slot == KeySlot::signature) state_.signature_counter = 0;
    return keep(std::move(before), ok(iso7816::tlv(kTagPublicKey, record.key->public_key_objects())));
}

OpenPgpCard::Reply OpenPgpCard::import_key(const Command& command) {
    if (!security_.admin) return fail(sw::kSecurityStatusNotSatisfied);
    auto outer = iso7816::read_single_tlv(command.data);
    if (!outer || outer->tag != kTagExtendedHeaderList) return fail(sw::kIncorrectDataField);
    auto inner = iso7816::read_tlv_level(outer->value);
    if (!inner || inner->size() != 3) return fail(sw::kIncorrectDataField);
    auto slot = slot_of_template(inner->front().tag);
    const auto* list = iso7816::find_tlv(inner.value(), kTagKeyTemplate);
    const auto* data = iso7816::find_tlv(inner.value(), kTagKeyData);
    if (!slot || !list || !data) return fail(sw::kIncorrectDataField);
    auto parts = split_key_data(list->value, data->value);
    if (!parts) return fail(sw::kIncorrectDataField);
    auto imported = PrivateKey::import(state_.key(*slot).algorithm, *parts);
    if (!imported) return fail(sw::kIncorrectDataField);
    CardState before = state_;
    KeyRecord& record = state_.key(*slot);
    record.key = std::make_shared<const PrivateKey>(std::move(imported).value());
    record.origin = KeyOrigin::imported;
    if (*slot == KeySlot::signature) state_.signature_counter = 0;
    return keep(std::move(before), ok());
}

OpenPgpCard::Reply OpenPgpCard::perform_security_operation(const Command& command) {
    switch (command.p1p2()) {
    case kComputeDigitalSignature: return compute_signature(command);
    case kDecipher: return decipher(command);
    case kEncipher: return fail(sw::kFunctionNotSupported);
    default: return fail(sw::kIncorrectP1P2);
    }
}

OpenPgpCard::Reply OpenPgpCard::compute_signature(const Command& command) {
    if (!security_.user_for_signing) return fail(sw::kSecurityStatusNotSatisfied);
    const auto& key = state_.key(KeySlot::signature).key;
    if (!key) return fail(sw::kReferencedDataNotFound);
    auto signature = key->sign(command.data);
    if (!signature) return fail(sw::kIncorrectDataField);
    if (!state_.user_pin_valid_for_several_signatures) security_.user_for_signing = false;
    CardState before = state_;
    if (state_.signature_counter < kSignatureCounterLimit) ++state_.signature_counter;
    return keep(std::move(before), ok(std::move(*signature)));
}

OpenPgpCard::Reply OpenPgpCard::decipher(const Command& command) {
    if (!security_.user_for_other) return fail(sw::kSecurityStatusNotSatisfied);
    const auto& key = state_.key(KeySlot::decryption).key;
    if (!key) return fail(sw::kReferencedDataNotFound);
    if (traits(key->algorithm()).family == AlgorithmFamily::rsa) {
        if (command.data.empty() || command.data[0] != kRsaPaddingIndicator) return fail(sw::kIncorrectDataField);
        auto plain = key->decipher(std::span(command.data).subspan(1));
        if (!plain) return fail(sw::kIncorrectDataField);
        return ok(std::move(*plain));
    }
    // A6 { 7F49 { 86 the sender's ephemeral public point } }
    auto cipher = iso7816::read_single_tlv(command.data);
    if (!cipher || cipher->tag != kTagCipherTemplate) return fail(sw::kIncorrectDataField);
    auto public_key = iso7816::read_single_tlv(cipher->value);
    if (!public_key || public_key->tag != kTagPublicKey) return fail(sw::kIncorrectDataField);
    auto point_element = iso7816::read_single_tlv(public_key->value);
    if (!point_element || point_element->tag != kTagPublicPoint) return fail(sw::kIncorrectDataField);
    auto point = point_element->value;
    // An X25519 point may come with the 40 prefix OpenPGP writes before native points.
    if (key->algorithm() == Algorithm::x25519 && point.size() == kX25519PointSize + 1 &&
        point[0] == kNativePointPrefix) {
        point = point.subspan(1);
    }
    auto secret = key->shared_secret(point);
    if (!secret) return fail(sw::kIncorrectDataField);
    return ok(std::move(*secret));
}

OpenPgpCard::Reply OpenPgpCard::internal_authenticate(const Command& command) {
    if (command.p1p2() != 0) return fail(sw::kIncorrectP1P2);
    if (!security_.user_for_other) return fail(sw::kSecurityStatusNotSatisfied);
    const auto& key = state_.key(KeySlot::authentication).key;
    if (!key) return fail(sw::kReferencedDataNotFound);
    auto signature = key->sign(command.data);
    if (!signature) return fail(sw::kIncorrectDataField);
    return ok(std::move(*signature));
}

}  // namespace emulator::openpgp
