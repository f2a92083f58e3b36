#pragma once
// The instructions the OpenPGP application answers.

#include <cstdint>

namespace cardemu::openpgp {

enum class Instruction : std::uint8_t {
    select = 0xA4,
    select_data = 0xA5,
    get_data = 0xCA,
    get_next_data = 0xCC,
    put_data = 0xDA,
    put_data_odd = 0xDB,
    verify = 0x20,
    change_reference_data = 0x24,
    reset_retry_counter = 0x2C,
    generate_asymmetric_key_pair = 0x47,
    perform_security_operation = 0x2A,
    internal_authenticate = 0x88,
    get_challenge = 0x84,
    get_response = 0xC0,
    terminate_df = 0xE6,
    activate_file = 0x44,
};

}  // namespace cardemu::openpgp
