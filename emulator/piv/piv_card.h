#pragma once
// The PIV card application (SP 800-73-4) as a card of the platform: SELECT with its
// application property template, GET DATA / PUT DATA for the containers, VERIFY, CHANGE
// REFERENCE DATA and RESET RETRY COUNTER for PIN and PUK, GENERAL AUTHENTICATE with the
// management key (9B) and with the slots' key pairs, GENERATE ASYMMETRIC KEY PAIR, command
// chaining and GET RESPONSE. The application is selected at every reset, as the card has
// no other. Every change of the persistent state is handed to the card's storage before
// the card answers; when it cannot be kept the change is undone and the answer is 65 81.

#include "emulator/piv/piv_identifiers.h"
#include "emulator/piv/piv_state.h"
#include "emulator/smart_card.h"
#include "iso7816/apdu.h"
#include "iso7816/status_words.h"

#include <optional>

namespace emulator::piv {

// The card's answer to reset, offering T=1 only, with historical bytes of the kit's own.
Bytes piv_atr();

class PivCard final : public SmartCard {
public:
    PivCard(PivState state, PersistState persist);

    Bytes atr() const override;
    void reset() override;
    Bytes transmit(std::span<const std::uint8_t> command) override;

    const PivState& state() const { return state_; }

private:
    struct Reply {
        Bytes data;
        iso7816::StatusWord status = iso7816::sw::kSuccess;
    };
    static Reply status(iso7816::StatusWord word) { return {{}, word}; }

    struct Chain {
        std::uint8_t ins = 0;
        std::uint8_t p1 = 0;
        std::uint8_t p2 = 0;
        Bytes data;
    };

    // A management-key exchange the card has begun: the witness it sent enciphered, or the
    // challenge it sent in clear.
    struct PendingChallenge {
        enum class Kind { witness, challenge } kind = Kind::witness;
        Bytes value;
    };

    struct SecurityStatus {
        bool pin_verified = false;
        bool pin_unspent = false;  // no key with the PIN policy "always" used since VERIFY
        bool management_key = false;
    };

    Reply dispatch(const iso7816::Apdu& command);
    Bytes shaped(Reply reply, std::size_t limit);
    Bytes get_response(const iso7816::Apdu& command);
    // Stores next as the card's state when the storage keeps it; false leaves all as it was.
    bool commit(PivState next);

    Reply select(const iso7816::Apdu& command);
    Reply version() const;
    Reply serial() const;

    Reply get_data(const iso7816::Apdu& command) const;
    Reply put_data(const iso7816::Apdu& command);

    Reply verify(const iso7816::Apdu& command);
    Reply change_reference_data(const iso7816::Apdu& command);
    Reply reset_retry_counter(const iso7816::Apdu& command);
    // A wrong PIN or PUK: one try fewer, kept before the answer.
    Reply count_failed_try(ReferenceData PivState::*which);

    Reply generate_key_pair(const iso7816::Apdu& command);
    Reply general_authenticate(const iso7816::Apdu& command);
    Reply authenticate_management_key(const iso7816::Apdu& command);
    Reply use_slot_key(const iso7816::Apdu& command);
    bool may_use(const SlotKey& key);

    PivState state_;
    PersistState persist_;
    SecurityStatus security_;
    std::optional<PendingChallenge> challenge_;
    std::optional<Chain> chain_;
    Bytes waiting_reply_;  // what GET RESPONSE hands out next
};

// The CardFactory of the PIV card: the saved state when there is one (a state that cannot
// be read is a failure saying why), else a new card whose state is saved at once.
platform::Result<std::unique_ptr<SmartCard>> make_piv_card(CardStorage storage);

}  // namespace emulator::piv
