#pragma once
// The OpenPGP card application (version 3.4) as a card of the platform: three keys
// (signature, decryption, authentication) in RSA 2048/4096, NIST P-256/P-384 or 25519,
// the user and admin PINs and the resetting code, and the data objects clients read and
// write. Its whole persistent state goes to CardStorage::persist after every change.

#include "emulator/openpgp/card_state.h"
#include "emulator/openpgp/command.h"
#include "emulator/openpgp/status.h"
#include "emulator/smart_card.h"

#include <cstdint>
#include <optional>

namespace emulator::openpgp {

// The catalog's factory: a saved state that is no OpenPGP card state is a failure naming
// what is wrong; no saved state makes a factory-fresh card (and saves it).
platform::Result<std::unique_ptr<SmartCard>> make_openpgp_card(CardStorage storage);

class OpenPgpCard final : public SmartCard {
public:
    OpenPgpCard(CardState state, PersistState persist);

    Bytes atr() const override;
    void reset() override;
    Bytes transmit(std::span<const std::uint8_t> command) override;

    const CardState& state() const { return state_; }

private:
    struct Reply {
        Bytes data;
        iso7816::StatusWord status_word = sw::kSuccess;
    };
    // What the current session has proved; reset with the card.
    struct Security {
        bool user_for_signing = false;  // PW1 in mode 81
        bool user_for_other = false;    // PW1 in mode 82
        bool admin = false;             // PW3
    };

    static Reply ok(Bytes data = {}) { return {std::move(data), sw::kSuccess}; }
    static Reply fail(iso7816::StatusWord status_word) { return {{}, status_word}; }

    Bytes finish(Reply reply, std::size_t reply_limit);
    Reply dispatch(const Command& command);
    Reply dispatch_operational(const Command& command);
    Reply get_response(const Command& command);
    // Saves the state as it now is; when it cannot be kept, puts `before` back and says so.
    Reply keep(CardState before, Reply reply);

    Reply select(const Command& command);
    Reply get_challenge(const Command& command);
    Reply terminate(const Command& command);
    Reply activate(const Command& command);

    // data_object_commands.cpp
    Reply get_data(const Command& command);
    Reply put_data(const Command& command);
    Reply select_data(const Command& command);
    Reply get_next_data(const Command& command);
    std::optional<Bytes> data_object(std::uint16_t tag) const;
    Bytes application_related_data() const;
    Bytes password_status() const;
    Reply put_simple_object(std::uint16_t tag, const Bytes& value);
    Reply put_key_object(std::uint16_t tag, const Bytes& value);
    Reply put_algorithm_attributes(KeySlot slot, const Bytes& value);

    // password_commands.cpp
    Reply verify(const Command& command);
    Reply change_reference_data(const Command& command);
    Reply reset_retry_counter(const Command& command);
    // Checks a candidate against a password, counting a wrong one.
    std::optional<Reply> check_password(Password& password, std::span<const std::uint8_t> candidate);

    // key_commands.cpp
    Reply generate_key_pair(const Command& command);
    Reply import_key(const Command& command);
    Reply perform_security_operation(const Command& command);
    Reply compute_signature(const Command& command);
    Reply decipher(const Command& command);
    Reply internal_authenticate(const Command& command);

    CardState state_;
    PersistState persist_;
    Security security_;
    Bytes pending_reply_;                     // waiting for GET RESPONSE
    std::optional<Command> chain_;            // the chain so far: first header, all data
    std::size_t certificate_occurrence_ = 0;  // chosen with SELECT DATA
};

}  // namespace emulator::openpgp
