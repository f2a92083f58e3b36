// GET DATA, PUT DATA (the even form), SELECT DATA and GET NEXT DATA.

#include "emulator/openpgp/data_object.h"
#include "emulator/openpgp/identity.h"
#include "iso7816/instructions.h"
#include "emulator/openpgp/openpgp_card.h"
#include "iso7816/ber_tlv_reader.h"
#include "iso7816/ber_tlv_writer.h"

namespace emulator::openpgp {
namespace {

namespace ins = iso7816::ins;

constexpr std::size_t kMaximumNameSize = 39;
constexpr std::size_t kMaximumLanguageSize = 8;
constexpr std::size_t kMaximumSexSize = 1;
constexpr std::uint8_t kNoFeatures = 0x00;
constexpr std::uint32_t kTagFeatureList = 0x81;
constexpr std::uint32_t kTagTagList = 0x5C;
constexpr std::uint32_t kTagTagReference = 0x60;
constexpr std::uint8_t kSelectDataByTag = 0x04;
constexpr std::size_t kCertificateOccurrences = 3;
constexpr std::uint8_t kPasswordStatusSize = 4;

// SELECT DATA counts the certificates from the authentication key's.
constexpr std::array<KeySlot, kCertificateOccurrences> kCertificateOrder{KeySlot::authentication, KeySlot::decryption,
                                                                         KeySlot::signature};

KeySlot slot_of_offset(std::uint16_t tag, DataObject first) { return kKeySlots[tag - tag_of(first)]; }

bool in_range(std::uint16_t tag, DataObject first, DataObject last) {
    return tag >= tag_of(first) && tag <= tag_of(last);
}

std::size_t maximum_size(std::uint16_t tag) {
    switch (static_cast<DataObject>(tag)) {
    case DataObject::name: return kMaximumNameSize;
    case DataObject::language: return kMaximumLanguageSize;
    case DataObject::sex: return kMaximumSexSize;
    default: return kMaximumSpecialObjectSize;
    }
}

bool is_simple_object(std::uint16_t tag) {
    switch (static_cast<DataObject>(tag)) {
    case DataObject::name:
    case DataObject::language:
    case DataObject::sex:
    case DataObject::url:
    case DataObject::login_data:
    case DataObject::private_use_1:
    case DataObject::private_use_2:
    case DataObject::private_use_3:
    case DataObject::private_use_4: return true;
    default: return false;
    }
}

}  // namespace

Bytes OpenPgpCard::password_status() const {
    return {static_cast<std::uint8_t>(state_.user_pin_valid_for_several_signatures ? 1 : 0),
            static_cast<std::uint8_t>(kMaximumPasswordLength),
            static_cast<std::uint8_t>(kMaximumPasswordLength),
            static_cast<std::uint8_t>(kMaximumPasswordLength),
            state_.user_pin.tries_left,
            state_.resetting_code.is_set() ? state_.resetting_code.tries_left : std::uint8_t{0},
            state_.admin_pin.tries_left};
}

Bytes OpenPgpCard::application_related_data() const {
    Bytes discretionary;
    for (auto tag :
         {DataObject::extended_capabilities, DataObject::signature_attributes, DataObject::decryption_attributes,
          DataObject::authentication_attributes, DataObject::password_status, DataObject::fingerprints,
          DataObject::ca_fingerprints, DataObject::generation_times, DataObject::key_information}) {
        iso7816::append_tlv(discretionary, tag_of(tag), *data_object(tag_of(tag)));
    }
    Bytes related;
    for (auto tag : {DataObject::application_identifier, DataObject::historical_bytes,
                     DataObject::general_feature_management, DataObject::extended_length_information}) {
        iso7816::append_tlv(related, tag_of(tag), *data_object(tag_of(tag)));
    }
    iso7816::append_tlv(related, tag_of(DataObject::discretionary_data), discretionary);
    return related;
}

// The value GET DATA gives for the tag; nullopt for a tag the card does not have.
std::optional<Bytes> OpenPgpCard::data_object(std::uint16_t tag) const {
    auto concatenated = [this](auto field) {
        Bytes all;
        for (auto slot : kKeySlots) {
            const Bytes& part = field(state_.key(slot));
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    };
    if (is_simple_object(tag)) {
        auto found = state_.data_objects.find(tag);
        return found == state_.data_objects.end() ? Bytes{} : found->second;
    }
    if (in_range(tag, DataObject::signature_attributes, DataObject::authentication_attributes)) {
        return state_.key(slot_of_offset(tag, DataObject::signature_attributes)).attributes;
    }
    switch (static_cast<DataObject>(tag)) {
    case DataObject::application_identifier: return application_identifier(state_.serial);
    case DataObject::historical_bytes: return historical_bytes();
    case DataObject::extended_capabilities: return extended_capabilities();
    case DataObject::extended_length_information: return extended_length_information();
    case DataObject::general_feature_management: return iso7816::tlv(kTagFeatureList, Bytes{kNoFeatures});
    case DataObject::password_status: return password_status();
    case DataObject::application_related_data: return application_related_data();
    case DataObject::cardholder_related_data: {
        Bytes related;
        for (auto part : {DataObject::name, DataObject::language, DataObject::sex}) {
            iso7816::append_tlv(related, tag_of(part), *data_object(tag_of(part)));
        }
        return related;
    }
    case DataObject::security_support_template: {
        const std::uint32_t counter = state_.signature_counter;
        const Bytes value{static_cast<std::uint8_t>(counter >> 16), static_cast<std::uint8_t>(counter >> 8),
                          static_cast<std::uint8_t>(counter)};
        return iso7816::tlv(tag_of(DataObject::signature_counter), value);
    }
    case DataObject::fingerprints:
        return concatenated([](const KeyRecord& key) -> const Bytes& { return key.fingerprint; });
    case DataObject::ca_fingerprints:
        return concatenated([](const KeyRecord& key) -> const Bytes& { return key.ca_fingerprint; });
    case DataObject::generation_times:
        return concatenated([](const KeyRecord& key) -> const Bytes& { return key.generation_time; });
    case DataObject::key_information: {
        Bytes information;
        for (auto slot : kKeySlots) {
            information.push_back(static_cast<std::uint8_t>(slot_index(slot) + 1));
            information.push_back(static_cast<std::uint8_t>(state_.key(slot).origin));
        }
        return information;
    }
    case DataObject::algorithm_information: {
        Bytes information;
        for (auto slot : kKeySlots) {
            for (auto algorithm : algorithms_for(slot)) {
                iso7816::append_tlv(
                    information,
                    static_cast<std::uint32_t>(tag_of(DataObject::signature_attributes) + slot_index(slot)),
                    encode_attributes(algorithm));
            }
        }
        return information;
    }
    case DataObject::cardholder_certificate: return state_.key(kCertificateOrder[certificate_occurrence_]).certificate;
    default: return std::nullopt;
    }
}

OpenPgpCard::Reply OpenPgpCard::get_data(const Command& command) {
    const std::uint16_t tag = command.p1p2();
    if (tag == tag_of(DataObject::private_use_3) && !security_.user_for_other) {
        return fail(sw::kSecurityStatusNotSatisfied);
    }
    if (tag == tag_of(DataObject::private_use_4) && !security_.admin) return fail(sw::kSecurityStatusNotSatisfied);
    auto value = data_object(tag);
    if (!value) return fail(sw::kReferencedDataNotFound);
    return ok(std::move(*value));
}

OpenPgpCard::Reply OpenPgpCard::select_data(const Command& command) {
    if (command.p1 >= kCertificateOccurrences || command.p2 != kSelectDataByTag) return fail(sw::kIncorrectP1P2);
    auto list = iso7816::read_single_tlv(command.data);
    if (!list) return fail(sw::kIncorrectDataField);
    // The tag list inside its reference template, or bare as some clients send it.
    if (list->tag == kTagTagReference) {
        list = iso7816::read_single_tlv(list->value);
        if (!list) return fail(sw::kIncorrectDataField);
    }
    const Bytes certificate_tag{0x7F, 0x21};
    if (list->tag != kTagTagList || !std::ranges::equal(list->value, certificate_tag)) {
        return fail(sw::kReferencedDataNotFound);
    }
    certificate_occurrence_ = command.p1;
    return ok();
}

OpenPgpCard::Reply OpenPgpCard::get_next_data(const Command& command) {
    if (command.p1p2() != tag_of(DataObject::cardholder_certificate)) return fail(sw::kReferencedDataNotFound);
    if (certificate_occurrence_ + 1 >= kCertificateOccurrences) return fail(sw::kReferencedDataNotFound);
    ++certificate_occurrence_;
    return ok(*data_object(command.p1p2()));
}

OpenPgpCard::Reply OpenPgpCard::put_data(const Command& command) {
    const std::uint16_t tag = command.p1p2();
    if (command.ins == ins::kPutDataOdd) {
        if (tag != tag_of(DataObject::extended_header_list)) return fail(sw::kReferencedDataNotFound);
        return import_key(command);
    }
    const bool user_writes = tag == tag_of(DataObject::private_use_1) || tag == tag_of(DataObject::private_use_3);
    if (user_writes ? !security_.user_for_other : !security_.admin) return fail(sw::kSecurityStatusNotSatisfied);
    if (is_simple_object(tag)) return put_simple_object(tag, command.data);
    return put_key_object(tag, command.data);
}

OpenPgpCard::Reply OpenPgpCard::put_simple_object(std::uint16_t tag, const Bytes& value) {
    if (value.size() > maximum_size(tag)) return fail(sw::kWrongLength);
    CardState before = state_;
    if (value.empty()) {
        state_.data_objects.erase(tag);
    } else {
        state_.data_objects[tag] = value;
    }
    return keep(std::move(before), ok());
}

OpenPgpCard::Reply OpenPgpCard::put_algorithm_attributes(KeySlot slot, const Bytes& value) {
    auto algorithm = parse_attributes(value);
    if (!algorithm || !slot_accepts(slot, *algorithm)) return fail(sw::kIncorrectDataField);
    CardState before = state_;
    KeyRecord& record = state_.key(slot);
    // A key of another algorithm would no longer match what the card says of it.
    if (*algorithm != record.algorithm) record = KeyRecord{};
    record.algorithm = *algorithm;
    record.attributes = value;
    return keep(std::move(before), ok());
}

OpenPgpCard::Reply OpenPgpCard::put_key_object(std::uint16_t tag, const Bytes& value) {
    CardState before = state_;
    auto put_fixed = [&](Bytes& field, std::size_t size) {
        if (value.size() != size) return fail(sw::kWrongLength);
        field = value;
        return keep(std::move(before), ok());
    };
    if (in_range(tag, DataObject::signature_attributes, DataObject::authentication_attributes)) {
        return put_algorithm_attributes(slot_of_offset(tag, DataObject::signature_attributes), value);
    }
    if (in_range(tag, DataObject::signature_fingerprint, DataObject::authentication_fingerprint)) {
        return put_fixed(state_.key(slot_of_offset(tag, DataObject::signature_fingerprint)).fingerprint,
                         kFingerprintSize);
    }
    if (in_range(tag, DataObject::signature_ca_fingerprint, DataObject::authentication_ca_fingerprint)) {
        return put_fixed(state_.key(slot_of_offset(tag, DataObject::signature_ca_fingerprint)).ca_fingerprint,
                         kFingerprintSize);
    }
    if (in_range(tag, DataObject::signature_generation_time, DataObject::authentication_generation_time)) {
        return put_fixed(state_.key(slot_of_offset(tag, DataObject::signature_generation_time)).generation_time,
                         kTimestampSize);
    }
    switch (static_cast<DataObject>(tag)) {
    case DataObject::password_status:
        // Only the first byte changes; the lengths after it, when sent, must be the card's own.
        if (value.empty() || value.size() > kPasswordStatusSize || value[0] > 1 ||
            !std::equal(value.begin() + 1, value.end(), password_status().begin() + 1)) {
            return fail(sw::kIncorrectDataField);
        }
        state_.user_pin_valid_for_several_signatures = value[0] == 1;
        return keep(std::move(before), ok());
    case DataObject::resetting_code:
        if (value.empty()) {
            state_.resetting_code = {};
        } else if (value.size() < kMinimumResettingCodeLength || value.size() > kMaximumPasswordLength) {
            return fail(sw::kWrongLength);
        } else {
            state_.resetting_code = Password::with_value(value);
        }
        return keep(std::move(before), ok());
    case DataObject::cardholder_certificate:
        if (value.size() > kMaximumCertificateSize) return fail(sw::kWrongLength);
        state_.key(kCertificateOrder[certificate_occurrence_]).certificate = value;
        return keep(std::move(before), ok());
    default: return fail(sw::kReferencedDataNotFound);
    }
}

}  // namespace emulator::openpgp
