#pragma once
// The tags of the OpenPGP application's data objects.

#include <cstdint>

namespace emulator::openpgp {

enum class DataObject : std::uint16_t {
    application_identifier = 0x004F,
    name = 0x005B,
    login_data = 0x005E,
    cardholder_related_data = 0x0065,
    application_related_data = 0x006E,
    discretionary_data = 0x0073,
    security_support_template = 0x007A,
    signature_counter = 0x0093,
    extended_capabilities = 0x00C0,
    signature_attributes = 0x00C1,
    decryption_attributes = 0x00C2,
    authentication_attributes = 0x00C3,
    password_status = 0x00C4,
    fingerprints = 0x00C5,
    ca_fingerprints = 0x00C6,
    signature_fingerprint = 0x00C7,
    authentication_fingerprint = 0x00C9,
    signature_ca_fingerprint = 0x00CA,
    authentication_ca_fingerprint = 0x00CC,
    generation_times = 0x00CD,
    signature_generation_time = 0x00CE,
    authentication_generation_time = 0x00D0,
    resetting_code = 0x00D3,
    key_information = 0x00DE,
    algorithm_information = 0x00FA,
    private_use_1 = 0x0101,
    private_use_2 = 0x0102,
    private_use_3 = 0x0103,
    private_use_4 = 0x0104,
    extended_header_list = 0x3FFF,
    language = 0x5F2D,
    sex = 0x5F35,
    url = 0x5F50,
    historical_bytes = 0x5F52,
    cardholder_certificate = 0x7F21,
    extended_length_information = 0x7F66,
    general_feature_management = 0x7F74,
};

inline constexpr std::uint16_t tag_of(DataObject object) { return static_cast<std::uint16_t>(object); }

}  // namespace emulator::openpgp
