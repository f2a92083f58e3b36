// VERIFY, CHANGE REFERENCE DATA and RESET RETRY COUNTER: the PIN (80) and the PUK (81).

#include "emulator/piv/piv_card.h"

namespace emulator::piv {
namespace {

constexpr std::uint8_t kVerifyCheck = 0x00;
constexpr std::uint8_t kVerifyForget = 0xFF;  // P1 FF: the PIN's verified state is reset

// The value inside eight bytes of PIN or PUK with its FF padding; nullopt when padding
// stands before a character or the value is shorter than a PIN may be.
std::optional<Bytes> unpadded(std::span<const std::uint8_t> field) {
    // 31 32 33 34 35 36 FF FF shrinks to length 6 and passes. 31 32 FF 34 35 36 37 38 keeps length
    // 8 and is refused by the loop below for the FF inside it. Eight times FF shrinks to 0 and is
    // too short.
    std::size_t length = field.size();
    while (length > 0 && field[length - 1] == kPinPadding) --length;
    if (length < kShortestPin) return std::nullopt;
    for (std::size_t i = 0; i < length; ++i) {
        if (field[i] == kPinPadding) return std::nullopt;
    }
    return Bytes(field.begin(), field.begin() + static_cast<std::ptrdiff_t>(length));
}

// Old and new value of CHANGE REFERENCE DATA, or PUK and new PIN of RESET RETRY COUNTER.
struct ValuePair {
    Bytes first;
    Bytes second;
};

// The two values are split at a fixed place, so the data must be exactly 16 bytes. One malformed
// half refuses the pair, and the callers then answer without counting a try.
std::optional<ValuePair> value_pair(std::span<const std::uint8_t> data) {
    if (data.size() != 2 * kReferenceDataLength) return std::nullopt;
    auto first = unpadded(data.first(kReferenceDataLength));
    auto second = unpadded(data.subspan(kReferenceDataLength));
    if (!first || !second) return std::nullopt;
    return ValuePair{std::move(*first), std::move(*second)};
}

}  // namespace

// Lowers the counter in a copy and commits that, so state_ changes only when the storage kept the
// new count. With 3 tries left, 2 are saved and the answer says 2.
PivCard::Reply PivCard::count_failed_try(ReferenceData PivState::*which) {
    PivState next = state_;
    ReferenceData& data = next.*which;
    data.tries_left = std::max(0, data.tries_left - 1);
    // Taken out before the move below, because data refers into next.
    const int left = data.tries_left;
    if (!commit(std::move(next))) return status(iso7816::sw::kMemoryFailure);
    return status(iso7816::sw::tries_left(static_cast<unsigned>(left)));
}

PivCard::Reply PivCard::verify(const iso7816::Apdu& command) {
    if (command.header.p2 != kPinReference) return status(iso7816::sw::kReferencedDataNotFound);
    if (command.header.p1 == kVerifyForget) {
        if (!command.data.empty()) return status(iso7816::sw::kIncorrectDataField);
        // Only the PIN's flags are dropped; the management key's authentication and the retry
        // counter stay as they are.
        security_.pin_verified = false;
        security_.pin_unspent = false;
        return status(iso7816::sw::kSuccess);
    }
    if (command.header.p1 != kVerifyCheck) return status(iso7816::sw::kIncorrectP1P2);
    const ReferenceData& pin = state_.pin;
    // VERIFY without data is a question: it uses up no try and changes no flag.
    if (command.data.empty()) {
        if (pin.tries_left == 0) return status(iso7816::sw::kAuthenticationMethodBlocked);
        return status(security_.pin_verified ? iso7816::sw::kSuccess
                                             : iso7816::sw::tries_left(static_cast<unsigned>(pin.tries_left)));
    }
    if (command.data.size() != kReferenceDataLength) return status(iso7816::sw::kIncorrectDataField);
    auto given = unpadded(command.data);
    if (!given) return status(iso7816::sw::kIncorrectDataField);
    // Tested before the comparison, so that a blocked PIN is refused even when the right value is
    // given.
    if (pin.tries_left == 0) return status(iso7816::sw::kAuthenticationMethodBlocked);
    // Cleared before the comparison, so that a wrong PIN or a failed save also ends an earlier
    // verification.
    security_.pin_verified = false;
    security_.pin_unspent = false;
    if (!same_secret(*given, pin.value)) return count_failed_try(&PivState::pin);
    // A full counter needs no reset, so a right PIN after no failures causes no write to the
    // storage.
    if (pin.tries_left != pin.tries_max) {
        PivState next = state_;
        next.pin.tries_left = next.pin.tries_max;
        if (!commit(std::move(next))) return status(iso7816::sw::kMemoryFailure);
    }
    security_.pin_verified = true;
    security_.pin_unspent = true;
    return status(iso7816::sw::kSuccess);
}

PivCard::Reply PivCard::change_reference_data(const iso7816::Apdu& command) {
    if (command.header.p1 != 0) return status(iso7816::sw::kIncorrectP1P2);
    if (command.header.p2 != kPinReference && command.header.p2 != kPukReference)
        return status(iso7816::sw::kReferencedDataNotFound);
    // The pointer to member lets one path serve both PIN and PUK, with the value and the counter
    // taken from the same entry.
    ReferenceData PivState::*which = command.header.p2 == kPinReference ? &PivState::pin : &PivState::puk;
    auto values = value_pair(command.data);
    if (!values) return status(iso7816::sw::kIncorrectDataField);
    const ReferenceData& current = state_.*which;
    if (current.tries_left == 0) return status(iso7816::sw::kAuthenticationMethodBlocked);
    if (!same_secret(values->first, current.value)) {
        // A wrong old PIN ends the PIN's verification but keeps the management key's; a wrong old
        // PUK touches neither.
        if (which == &PivState::pin) security_ = {false, false, security_.management_key};
        return count_failed_try(which);
    }
    PivState next = state_;
    (next.*which).value = std::move(values->second);
    (next.*which).tries_left = (next.*which).tries_max;
    if (!commit(std::move(next))) return status(iso7816::sw::kMemoryFailure);
    // The old PIN was just proven, so changing it counts as a VERIFY. A changed PUK gives no
    // rights.
    if (which == &PivState::pin) {
        security_.pin_verified = true;
        security_.pin_unspent = true;
    }
    return status(iso7816::sw::kSuccess);
}

// The PIN's own counter is not tested, since this command is the way out of a blocked PIN. The
// PUK's counter is, and a wrong PUK lowers it.
PivCard::Reply PivCard::reset_retry_counter(const iso7816::Apdu& command) {
    if (command.header.p1 != 0) return status(iso7816::sw::kIncorrectP1P2);
    if (command.header.p2 != kPinReference) return status(iso7816::sw::kReferencedDataNotFound);
    auto values = value_pair(command.data);
    if (!values) return status(iso7816::sw::kIncorrectDataField);
    if (state_.puk.tries_left == 0) return status(iso7816::sw::kAuthenticationMethodBlocked);
    if (!same_secret(values->first, state_.puk.value)) return count_failed_try(&PivState::puk);
    PivState next = state_;
    next.pin.value = std::move(values->second);
    next.pin.tries_left = next.pin.tries_max;
    next.puk.tries_left = next.puk.tries_max;
    if (!commit(std::move(next))) return status(iso7816::sw::kMemoryFailure);
    // Knowing the PUK does not count as giving the PIN: the new one must still be verified before
    // it opens anything.
    security_.pin_verified = false;
    security_.pin_unspent = false;
    return status(iso7816::sw::kSuccess);
}

}  // namespace emulator::piv
