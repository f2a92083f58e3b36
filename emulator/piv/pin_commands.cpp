// VERIFY, CHANGE REFERENCE DATA and RESET RETRY COUNTER: the PIN (80) and the PUK (81).

#include "emulator/piv/piv_card.h"

namespace cardemu::piv {
namespace {

constexpr std::uint8_t kVerifyCheck = 0x00;
constexpr std::uint8_t kVerifyForget = 0xFF;  // P1 FF: the PIN's verified state is reset

// The value inside eight bytes of PIN or PUK with its FF padding; nullopt when padding
// stands before a character or the value is shorter than a PIN may be.
std::optional<Bytes> unpadded(std::span<const std::uint8_t> field) {
    std::size_t length = field.size();
    while (length > 0 && field[length - 1] == kPinPadding) --length;
    if (length < kShortestPin) return std::nullopt;
    for (std::size_t i = 0; i < length; ++i) {
        if (field[i] == kPinPadding) return std::nullopt;
    }
    return Bytes(field.begin(), field.begin() + static_cast<std::ptrdiff_t>(length));
}

sw::StatusWord tries_left(int count) { return static_cast<sw::StatusWord>(sw::kTriesLeft | count); }

// Old and new value of CHANGE REFERENCE DATA, or PUK and new PIN of RESET RETRY COUNTER.
struct ValuePair {
    Bytes first;
    Bytes second;
};

std::optional<ValuePair> value_pair(std::span<const std::uint8_t> data) {
    if (data.size() != 2 * kReferenceDataLength) return std::nullopt;
    auto first = unpadded(data.first(kReferenceDataLength));
    auto second = unpadded(data.subspan(kReferenceDataLength));
    if (!first || !second) return std::nullopt;
    return ValuePair{std::move(*first), std::move(*second)};
}

}  // namespace

PivCard::Reply PivCard::count_failed_try(ReferenceData PivState::*which) {
    PivState next = state_;
    ReferenceData& data = next.*which;
    data.tries_left = std::max(0, data.tries_left - 1);
    const int left = data.tries_left;
    if (!commit(std::move(next))) return status(sw::kMemoryFailure);
    return status(tries_left(left));
}

PivCard::Reply PivCard::verify(const CommandApdu& command) {
    if (command.p2 != kPinReference) return status(sw::kReferencedDataNotFound);
    if (command.p1 == kVerifyForget) {
        if (!command.data.empty()) return status(sw::kIncorrectDataField);
        security_.pin_verified = false;
        security_.pin_unspent = false;
        return status(sw::kSuccess);
    }
    if (command.p1 != kVerifyCheck) return status(sw::kIncorrectP1P2);
    const ReferenceData& pin = state_.pin;
    if (command.data.empty()) {
        if (pin.tries_left == 0) return status(sw::kAuthenticationMethodBlocked);
        return status(security_.pin_verified ? sw::kSuccess : tries_left(pin.tries_left));
    }
    if (command.data.size() != kReferenceDataLength) return status(sw::kIncorrectDataField);
    auto given = unpadded(command.data);
    if (!given) return status(sw::kIncorrectDataField);
    if (pin.tries_left == 0) return status(sw::kAuthenticationMethodBlocked);
    security_.pin_verified = false;
    security_.pin_unspent = false;
    if (!same_secret(*given, pin.value)) return count_failed_try(&PivState::pin);
    if (pin.tries_left != pin.tries_max) {
        PivState next = state_;
        next.pin.tries_left = next.pin.tries_max;
        if (!commit(std::move(next))) return status(sw::kMemoryFailure);
    }
    security_.pin_verified = true;
    security_.pin_unspent = true;
    return status(sw::kSuccess);
}

PivCard::Reply PivCard::change_reference_data(const CommandApdu& command) {
    if (command.p1 != 0) return status(sw::kIncorrectP1P2);
    if (command.p2 != kPinReference && command.p2 != kPukReference) return status(sw::kReferencedDataNotFound);
    ReferenceData PivState::*which = command.p2 == kPinReference ? &PivState::pin : &PivState::puk;
    auto values = value_pair(command.data);
    if (!values) return status(sw::kIncorrectDataField);
    const ReferenceData& current = state_.*which;
    if (current.tries_left == 0) return status(sw::kAuthenticationMethodBlocked);
    if (!same_secret(values->first, current.value)) {
        if (which == &PivState::pin) security_ = {false, false, security_.management_key};
        return count_failed_try(which);
    }
    PivState next = state_;
    (next.*which).value = std::move(values->second);
    (next.*which).tries_left = (next.*which).tries_max;
    if (!commit(std::move(next))) return status(sw::kMemoryFailure);
    if (which == &PivState::pin) {
        security_.pin_verified = true;
        security_.pin_unspent = true;
    }
    return status(sw::kSuccess);
}

PivCard::Reply PivCard::reset_retry_counter(const CommandApdu& command) {
    if (command.p1 != 0) return status(sw::kIncorrectP1P2);
    if (command.p2 != kPinReference) return status(sw::kReferencedDataNotFound);
    auto values = value_pair(command.data);
    if (!values) return status(sw::kIncorrectDataField);
    if (state_.puk.tries_left == 0) return status(sw::kAuthenticationMethodBlocked);
    if (!same_secret(values->first, state_.puk.value)) return count_failed_try(&PivState::puk);
    PivState next = state_;
    next.pin.value = std::move(values->second);
    next.pin.tries_left = next.pin.tries_max;
    next.puk.tries_left = next.puk.tries_max;
    if (!commit(std::move(next))) return status(sw::kMemoryFailure);
    security_.pin_verified = false;
    security_.pin_unspent = false;
    return status(sw::kSuccess);
}

}  // namespace cardemu::piv
