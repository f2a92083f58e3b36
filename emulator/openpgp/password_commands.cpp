// VERIFY, CHANGE REFERENCE DATA and RESET RETRY COUNTER.

#include "emulator/openpgp/openpgp_card.h"

namespace emulator::openpgp {
namespace {

constexpr std::uint8_t kUserPinForSigning = 0x81;
constexpr std::uint8_t kUserPin = 0x82;
constexpr std::uint8_t kAdminPin = 0x83;
constexpr std::uint8_t kVerify = 0x00;
constexpr std::uint8_t kForgetVerification = 0xFF;
constexpr std::uint8_t kResetWithResettingCode = 0x00;
constexpr std::uint8_t kResetWithAdminPin = 0x02;

bool acceptable_length(std::size_t length, std::size_t minimum) {
    return length >= minimum && length <= kMaximumPasswordLength;
}

}  // namespace

std::optional<OpenPgpCard::Reply> OpenPgpCard::check_password(Password& password,
                                                              std::span<const std::uint8_t> candidate) {
    if (password.blocked() || !password.is_set()) return fail(sw::kAuthenticationMethodBlocked);
    if (password.matches(candidate)) {
        if (password.tries_left == kDefaultTries) return std::nullopt;
        CardState before = state_;
        password.tries_left = kDefaultTries;
        Reply kept = keep(std::move(before), ok());
        if (kept.status_word != sw::kSuccess) return kept;
        return std::nullopt;
    }
    // A wrong try stays counted even when it cannot be saved: undoing it would let a
    // failing state file hand out unlimited guesses.
    --password.tries_left;
    const iso7816::StatusWord status_word =
        password.blocked() ? sw::kAuthenticationMethodBlocked : sw::tries_left(password.tries_left);
    if (persist_ && !persist_(to_json(state_))) return fail(sw::kMemoryFailure);
    return Reply{{}, status_word};
}

OpenPgpCard::Reply OpenPgpCard::verify(const Command& command) {
    const bool user = command.p2 == kUserPinForSigning || command.p2 == kUserPin;
    if ((!user && command.p2 != kAdminPin) || (command.p1 != kVerify && command.p1 != kForgetVerification)) {
        return fail(sw::kIncorrectP1P2);
    }
    bool& verified = command.p2 == kUserPinForSigning ? security_.user_for_signing
                     : command.p2 == kUserPin         ? security_.user_for_other
                                                      : security_.admin;
    Password& password = user ? state_.user_pin : state_.admin_pin;
    if (command.p1 == kForgetVerification) {
        if (!command.data.empty()) return fail(sw::kWrongLength);
        verified = false;
        return ok();
    }
    if (command.data.empty()) {
        if (verified) return ok();
        if (password.blocked()) return fail(sw::kAuthenticationMethodBlocked);
        return {{}, sw::tries_left(password.tries_left)};
    }
    verified = false;
    if (auto refused = check_password(password, command.data)) return *refused;
    verified = true;
    return ok();
}

OpenPgpCard::Reply OpenPgpCard::change_reference_data(const Command& command) {
    const bool user = command.p2 == kUserPinForSigning;
    if (command.p1 != 0 || (!user && command.p2 != kAdminPin)) return fail(sw::kIncorrectP1P2);
    Password& password = user ? state_.user_pin : state_.admin_pin;
    const std::span<const std::uint8_t> data(command.data);
    const std::size_t old_length = std::min(password.length, data.size());
    if (auto refused = check_password(password, data.first(old_length))) return *refused;
    const auto new_value = data.subspan(old_length);
    if (!acceptable_length(new_value.size(), user ? kMinimumUserPinLength : kMinimumAdminPinLength)) {
        return fail(sw::kIncorrectDataField);
    }
    CardState before = state_;
    password = Password::with_value(new_value);
    return keep(std::move(before), ok());
}

OpenPgpCard::Reply OpenPgpCard::reset_retry_counter(const Command& command) {
    if (command.p2 != kUserPinForSigning ||
        (command.p1 != kResetWithResettingCode && command.p1 != kResetWithAdminPin)) {
        return fail(sw::kIncorrectP1P2);
    }
    std::span<const std::uint8_t> new_value(command.data);
    if (command.p1 == kResetWithAdminPin) {
        if (!security_.admin) return fail(sw::kSecurityStatusNotSatisfied);
    } else {
        const std::size_t code_length = std::min(state_.resetting_code.length, new_value.size());
        if (auto refused = check_password(state_.resetting_code, new_value.first(code_length))) return *refused;
        new_value = new_value.subspan(code_length);
    }
    if (!acceptable_length(new_value.size(), kMinimumUserPinLength)) return fail(sw::kIncorrectDataField);
    CardState before = state_;
    state_.user_pin = Password::with_value(new_value);
    return keep(std::move(before), ok());
}

}  // namespace emulator::openpgp
