// GENERATE ASYMMETRIC KEY PAIR and GENERAL AUTHENTICATE: the management key's challenge and
// response, and the slots' signatures, decryptions and key agreements.

#include "emulator/piv/piv_card.h"

#include "iso7816/ber_tlv_reader.h"
#include "iso7816/ber_tlv_writer.h"

namespace emulator::piv {
namespace {

constexpr std::uint32_t kControlTemplate = 0xAC;
constexpr std::uint32_t kAlgorithmTag = 0x80;
constexpr std::uint32_t kPinPolicyTag = 0xAA;
constexpr std::uint32_t kTouchPolicyTag = 0xAB;
constexpr std::uint8_t kPolicyDefault = 0x00;
constexpr std::uint8_t kTouchNever = 0x01;

constexpr std::uint32_t kDynamicTemplate = 0x7C;
constexpr std::uint32_t kWitness = 0x80;
constexpr std::uint32_t kChallenge = 0x81;
constexpr std::uint32_t kResponse = 0x82;
constexpr std::uint32_t kExponentiation = 0x85;

struct GenerationRequest {
    KeyAlgorithm algorithm = KeyAlgorithm::ecc_p256;
    std::optional<PinPolicy> pin_policy;
};

std::optional<std::uint8_t> single_byte(const iso7816::TlvElement& item) {
    if (item.value.size() != 1) return std::nullopt;
    return item.value[0];
}

std::optional<GenerationRequest> generation_request(std::span<const std::uint8_t> data) {
    auto control = iso7816::read_single_tlv(data);
    if (!control || control->tag != kControlTemplate) return std::nullopt;
    auto items = iso7816::read_tlv_level(control->value);
    if (!items) return std::nullopt;
    GenerationRequest request;
    bool has_algorithm = false;
    for (const iso7816::TlvElement& item : items.value()) {
        auto byte = single_byte(item);
        if (!byte) return std::nullopt;
        if (item.tag == kAlgorithmTag) {
            auto algorithm = key_algorithm_from_id(*byte);
            if (!algorithm) return std::nullopt;
            request.algorithm = *algorithm;
            has_algorithm = true;
        } else if (item.tag == kPinPolicyTag) {
            if (*byte == kPolicyDefault) continue;
            if (*byte < static_cast<std::uint8_t>(PinPolicy::never) ||
                *byte > static_cast<std::uint8_t>(PinPolicy::always)) {
                return std::nullopt;
            }
            request.pin_policy = static_cast<PinPolicy>(*byte);
        } else if (item.tag == kTouchPolicyTag) {
            // The card has nothing to touch: only "never" (or the default) can be kept.
            if (*byte != kPolicyDefault && *byte != kTouchNever) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    if (!has_algorithm) return std::nullopt;
    return request;
}

Bytes response_template(std::uint32_t tag, std::span<const std::uint8_t> value) {
    Bytes inner;
    iso7816::append_tlv(inner, tag, value);
    Bytes outer;
    iso7816::append_tlv(outer, kDynamicTemplate, inner);
    return outer;
}

platform::Result<std::vector<iso7816::TlvElement>> dynamic_template(std::span<const std::uint8_t> data) {
    auto outer = iso7816::read_single_tlv(data);
    if (!outer) return outer.failure();
    if (outer->tag != kDynamicTemplate) return platform::Failure{"not a dynamic authentication template", {}};
    return iso7816::read_tlv_level(outer->value);
}

}  // namespace

PivCard::Reply PivCard::generate_key_pair(const iso7816::Apdu& command) {
    if (command.header.p1 != 0 || !is_asymmetric_slot(command.header.p2)) return status(iso7816::sw::kIncorrectP1P2);
    if (!security_.management_key) return status(iso7816::sw::kSecurityStatusNotSatisfied);
    auto request = generation_request(command.data);
    if (!request) return status(iso7816::sw::kIncorrectDataField);
    auto key = AsymmetricKey::generate(request->algorithm);
    if (!key) return status(iso7816::sw::kNoPreciseDiagnosis);
    Reply reply{key->public_key_template(), iso7816::sw::kSuccess};
    PivState next = state_;
    next.keys.insert_or_assign(
        command.header.p2,
        SlotKey{std::move(key).value(), request->pin_policy.value_or(default_pin_policy(command.header.p2))});
    if (!commit(std::move(next))) return status(iso7816::sw::kMemoryFailure);
    return reply;
}

PivCard::Reply PivCard::general_authenticate(const iso7816::Apdu& command) {
    if (command.header.p2 == kManagementKeySlot) return authenticate_management_key(command);
    return use_slot_key(command);
}

PivCard::Reply PivCard::authenticate_management_key(const iso7816::Apdu& command) {
    const ManagementKey& key = state_.management_key;
    auto cipher = cipher_algorithm_from_id(command.header.p1);
    if (!cipher || *cipher != key.algorithm) return status(iso7816::sw::kIncorrectP1P2);
    auto items = dynamic_template(command.data);
    if (!items) return status(iso7816::sw::kIncorrectDataField);
    const iso7816::TlvElement* witness = iso7816::find_tlv(items.value(), kWitness);
    const iso7816::TlvElement* challenge = iso7816::find_tlv(items.value(), kChallenge);
    const iso7816::TlvElement* response = iso7816::find_tlv(items.value(), kResponse);
    const std::size_t block = block_length(key.algorithm);
    std::optional<PendingChallenge> pending = std::move(challenge_);
    challenge_.reset();

    // The client asks for a witness (mutual authentication, step one) or a challenge
    // (the client alone proves itself).
    const bool asks_witness = witness && witness->value.empty() && items->size() == 1;
    const bool asks_challenge = challenge && challenge->value.empty() && items->size() == 1;
    if (asks_witness || asks_challenge) {
        auto value = random_bytes(block);
        if (!value) return status(iso7816::sw::kNoPreciseDiagnosis);
        security_.management_key = false;
        if (asks_challenge) {
            challenge_ = PendingChallenge{PendingChallenge::Kind::challenge, *value};
            return {response_template(kChallenge, *value), iso7816::sw::kSuccess};
        }
        auto enciphered = encrypt_block(key, *value);
        if (!enciphered) return status(iso7816::sw::kNoPreciseDiagnosis);
        challenge_ = PendingChallenge{PendingChallenge::Kind::witness, std::move(*value)};
        return {response_template(kWitness, *enciphered), iso7816::sw::kSuccess};
    }

    // Mutual authentication, step two: the witness deciphered, and the client's challenge.
    if (witness && challenge && items->size() == 2) {
        if (!pending || pending->kind != PendingChallenge::Kind::witness)
            return status(iso7816::sw::kConditionsOfUseNotSatisfied);
        if (challenge->value.size() != block) return status(iso7816::sw::kIncorrectDataField);
        if (!same_secret(witness->value, pending->value)) return status(iso7816::sw::kSecurityStatusNotSatisfied);
        auto answer = encrypt_block(key, challenge->value);
        if (!answer) return status(iso7816::sw::kNoPreciseDiagnosis);
        security_.management_key = true;
        return {response_template(kResponse, *answer), iso7816::sw::kSuccess};
    }

    // The client's answer to the card's challenge: the challenge enciphered.
    if (response && items->size() == 1) {
        if (!pending || pending->kind != PendingChallenge::Kind::challenge)
            return status(iso7816::sw::kConditionsOfUseNotSatisfied);
        auto expected = encrypt_block(key, pending->value);
        if (!expected || !same_secret(response->value, *expected))
            return status(iso7816::sw::kSecurityStatusNotSatisfied);
        security_.management_key = true;
        return status(iso7816::sw::kSuccess);
    }
    return status(iso7816::sw::kIncorrectDataField);
}

bool PivCard::may_use(const SlotKey& key) {
    switch (key.pin_policy) {
    case PinPolicy::never: return true;
    case PinPolicy::once: return security_.pin_verified;
    case PinPolicy::always:
        if (!security_.pin_verified || !security_.pin_unspent) return false;
        security_.pin_unspent = false;
        return true;
    }
    return false;
}

PivCard::Reply PivCard::use_slot_key(const iso7816::Apdu& command) {
    if (!is_asymmetric_slot(command.header.p2)) return status(iso7816::sw::kIncorrectP1P2);
    auto found = state_.keys.find(command.header.p2);
    if (found == state_.keys.end()) return status(iso7816::sw::kReferencedDataNotFound);
    const SlotKey& slot = found->second;
    if (command.header.p1 != static_cast<std::uint8_t>(slot.key.algorithm()))
        return status(iso7816::sw::kIncorrectP1P2);
    auto items = dynamic_template(command.data);
    if (!items) return status(iso7816::sw::kIncorrectDataField);
    const iso7816::TlvElement* response = iso7816::find_tlv(items.value(), kResponse);
    const iso7816::TlvElement* challenge = iso7816::find_tlv(items.value(), kChallenge);
    const iso7816::TlvElement* exponentiation = iso7816::find_tlv(items.value(), kExponentiation);
    // Exactly one input, and an empty 82 asking for the result.
    if (!response || !response->value.empty() || items->size() != 2 ||
        (challenge == nullptr) == (exponentiation == nullptr)) {
        return status(iso7816::sw::kIncorrectDataField);
    }
    if (!may_use(slot)) return status(iso7816::sw::kSecurityStatusNotSatisfied);
    auto result = challenge ? slot.key.private_operation(challenge->value) : slot.key.agree(exponentiation->value);
    if (!result) return status(iso7816::sw::kIncorrectDataField);
    return {response_template(kResponse, *result), iso7816::sw::kSuccess};
}

}  // namespace emulator::piv
