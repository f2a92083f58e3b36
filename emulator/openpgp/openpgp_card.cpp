#include "emulator/openpgp/openpgp_card.h"

#include "emulator/openpgp/identity.h"
#include "iso7816/instructions.h"

#include <openssl/rand.h>

#include <algorithm>

namespace emulator::openpgp {
namespace {

namespace ins = iso7816::ins;

constexpr std::uint8_t kInterindustryClass = 0x00;
constexpr std::uint8_t kSecureMessagingBits = 0x0C;
constexpr std::uint8_t kLogicalChannelBits = 0x03;
constexpr std::uint8_t kProprietaryClass = 0x80;
// 01xx xxxx: the further interindustry class, whose channels (4 to 19) the card does not open.
constexpr std::uint8_t kFurtherInterindustryClass = 0x40;
// 001x xxxx: reserved.
constexpr std::uint8_t kReservedClass = 0x20;
constexpr std::uint8_t kSelectByName = 0x04;
constexpr std::uint8_t kMinimumNameSize = 5;

bool chainable(std::uint8_t ins) {
    switch (ins) {
    case ins::kPutData:
    case ins::kPutDataOdd:
    case ins::kPerformSecurityOperation:
    case ins::kInternalAuthenticate:
    case ins::kVerify:
    case ins::kChangeReferenceData:
    case ins::kResetRetryCounter: return true;
    default: return false;
    }
}

bool same_header(const Command& a, const Command& b) { return a.ins == b.ins && a.p1 == b.p1 && a.p2 == b.p2; }

}  // namespace

platform::Result<std::unique_ptr<SmartCard>> make_openpgp_card(CardStorage storage) {
    if (!storage.saved_state) {
        CardState state = CardState::fresh();
        // A new card keeps its serial number from the start.
        if (storage.persist && !storage.persist(to_json(state))) {
            return platform::Failure{"the new OpenPGP card's state cannot be saved", ""};
        }
        return std::unique_ptr<SmartCard>(std::make_unique<OpenPgpCard>(std::move(state), std::move(storage.persist)));
    }
    auto state = from_json(*storage.saved_state);
    if (!state) return state.failure();
    return std::unique_ptr<SmartCard>(
        std::make_unique<OpenPgpCard>(std::move(state).value(), std::move(storage.persist)));
}

OpenPgpCard::OpenPgpCard(CardState state, PersistState persist)
    : state_(std::move(state)), persist_(std::move(persist)) {}

Bytes OpenPgpCard::atr() const { return answer_to_reset(); }

void OpenPgpCard::reset() {
    security_ = {};
    pending_reply_.clear();
    chain_.reset();
    certificate_occurrence_ = 0;
}

Bytes OpenPgpCard::transmit(std::span<const std::uint8_t> apdu) {
    auto command = parse_command(apdu);
    if (!command) {
        chain_.reset();
        return status_reply(sw::kWrongLength);
    }
    if ((command->cla & kProprietaryClass) != 0) return status_reply(sw::kClassNotSupported);
    if ((command->cla & kFurtherInterindustryClass) != 0) return status_reply(sw::kLogicalChannelNotSupported);
    if ((command->cla & kReservedClass) != 0) return status_reply(sw::kClassNotSupported);
    if ((command->cla & kLogicalChannelBits) != 0) return status_reply(sw::kLogicalChannelNotSupported);
    if ((command->cla & kSecureMessagingBits) != 0) return status_reply(sw::kSecureMessagingNotSupported);
    const std::size_t reply_limit = command->reply_limit;

    if (command->ins != ins::kGetResponse) pending_reply_.clear();
    if (chain_ && !same_header(*chain_, *command)) chain_.reset();
    if (command->chained()) {
        if (!chainable(command->ins)) return status_reply(sw::kFunctionNotSupported);
        if (!chain_) {
            chain_ = *command;
            chain_->data.clear();
        }
        if (chain_->data.size() + command->data.size() > kMaximumChainedData) {
            chain_.reset();
            return status_reply(sw::kWrongLength);
        }
        chain_->data.insert(chain_->data.end(), command->data.begin(), command->data.end());
        return status_reply(sw::kSuccess);
    }
    if (chain_) {
        chain_->data.insert(chain_->data.end(), command->data.begin(), command->data.end());
        if (chain_->data.size() > kMaximumChainedData) {
            chain_.reset();
            return status_reply(sw::kWrongLength);
        }
        command->data = std::move(chain_->data);
        chain_.reset();
    }
    command->cla = kInterindustryClass;
    return finish(dispatch(*command), reply_limit);
}

Bytes OpenPgpCard::finish(Reply reply, std::size_t reply_limit) {
    if (reply.data.size() <= reply_limit) return append_status(std::move(reply.data), reply.status_word);
    pending_reply_.assign(reply.data.begin() + static_cast<std::ptrdiff_t>(reply_limit), reply.data.end());
    reply.data.resize(reply_limit);
    // 61 00 says 256 or more.
    const std::size_t waiting = pending_reply_.size() > 0xFF ? 0 : pending_reply_.size();
    const auto remaining = iso7816::status_word(sw::kBytesRemainingSw1, static_cast<std::uint8_t>(waiting));
    return append_status(std::move(reply.data), remaining);
}

OpenPgpCard::Reply OpenPgpCard::get_response(const Command& command) {
    if (pending_reply_.empty()) return fail(sw::kConditionsOfUseNotSatisfied);
    if (command.p1p2() != 0) return fail(sw::kIncorrectP1P2);
    // finish() cuts the reply to the client's Le and keeps the rest waiting again.
    Bytes all = std::move(pending_reply_);
    pending_reply_.clear();
    return ok(std::move(all));
}

OpenPgpCard::Reply OpenPgpCard::keep(CardState before, Reply reply) {
    if (persist_ && !persist_(to_json(state_))) {
        state_ = std::move(before);
        return fail(sw::kMemoryFailure);
    }
    return reply;
}

OpenPgpCard::Reply OpenPgpCard::dispatch(const Command& command) {
    switch (command.ins) {
    case ins::kSelect: return select(command);
    case ins::kGetResponse: return get_response(command);
    case ins::kActivateFile: return activate(command);
    default: break;
    }
    // A terminated application answers nothing but its selection and its activation.
    if (state_.terminated) return fail(sw::kConditionsOfUseNotSatisfied);
    return dispatch_operational(command);
}

OpenPgpCard::Reply OpenPgpCard::dispatch_operational(const Command& command) {
    switch (command.ins) {
    case ins::kGetData: return get_data(command);
    case ins::kGetNextData: return get_next_data(command);
    case ins::kPutData:
    case ins::kPutDataOdd: return put_data(command);
    case ins::kSelectData: return select_data(command);
    case ins::kVerify: return verify(command);
    case ins::kChangeReferenceData: return change_reference_data(command);
    case ins::kResetRetryCounter: return reset_retry_counter(command);
    case ins::kGenerateAsymmetricKeyPairOdd: return generate_key_pair(command);
    case ins::kPerformSecurityOperation: return perform_security_operation(command);
    case ins::kInternalAuthenticate: return internal_authenticate(command);
    case ins::kGetChallenge: return get_challenge(command);
    case ins::kTerminateDf: return terminate(command);
    default: return fail(sw::kInstructionNotSupported);
    }
}

OpenPgpCard::Reply OpenPgpCard::select(const Command& command) {
    if (command.p1 != kSelectByName) return fail(sw::kFileNotFound);
    const Bytes aid = application_identifier(state_.serial);
    const bool ours = command.data.size() >= kMinimumNameSize && command.data.size() <= aid.size() &&
                      std::equal(command.data.begin(), command.data.end(), aid.begin());
    if (!ours) return fail(sw::kFileNotFound);
    reset();
    return state_.terminated ? fail(sw::kSelectedFileTerminated) : ok();
}

OpenPgpCard::Reply OpenPgpCard::get_challenge(const Command& command) {
    if (command.p1p2() != 0 || !command.data.empty()) return fail(sw::kIncorrectP1P2);
    if (!command.has_le || command.reply_limit > kMaximumChallengeSize) return fail(sw::kWrongLength);
    Bytes challenge(command.reply_limit);
    if (RAND_bytes(challenge.data(), static_cast<int>(challenge.size())) != 1) return fail(sw::kNoPreciseDiagnosis);
    return ok(std::move(challenge));
}

OpenPgpCard::Reply OpenPgpCard::terminate(const Command& command) {
    if (command.p1p2() != 0) return fail(sw::kIncorrectP1P2);
    // The admin PIN, or its being blocked, lets anyone wipe the card: a card whose admin PIN
    // is lost can still be made new.
    if (!security_.admin && !state_.admin_pin.blocked()) return fail(sw::kSecurityStatusNotSatisfied);
    CardState before = state_;
    state_ = CardState::factory_defaults(state_.serial);
    state_.terminated = true;
    reset();
    return keep(std::move(before), ok());
}

OpenPgpCard::Reply OpenPgpCard::activate(const Command& command) {
    if (command.p1p2() != 0) return fail(sw::kIncorrectP1P2);
    if (!state_.terminated) return ok();
    CardState before = state_;
    state_ = CardState::factory_defaults(state_.serial);
    reset();
    return keep(std::move(before), ok());
}

}  // namespace emulator::openpgp
