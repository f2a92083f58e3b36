/*
 * Receives command APDUs, finds the logical channel named in the class byte and hands each command
 * to its handler with that channel's state. The card's data lives in one model shared by all
 * channels, while selection and verified PINs belong to a single channel. Handlers here that
 * change the model call keep() before they answer and put the old value back when saving fails, so
 * memory and storage stay in step. make_filesystem_card lays any saved state over the model before
 * the card is built.
 */
#include "emulator/filesystem/filesystem_card.h"

#include "emulator/filesystem/card_state.h"
#include "emulator/filesystem/replies.h"
#include "iso7816/instructions.h"

#include <random>

namespace emulator::filesystem {
namespace {

namespace ins = iso7816::ins;

constexpr std::uint8_t kProprietaryClass = 0x80;
constexpr std::uint8_t kFurtherInterindustry = 0x40;
constexpr std::uint8_t kChainingBit = 0x10;
constexpr std::uint8_t kManageChannelOpen = 0x00;
constexpr std::uint8_t kManageChannelClose = 0x80;

// The channel number counts only when refused is empty; a refused class carries 0 there as a
// filler.
struct ClassChannel {
    std::size_t channel = 0;
    std::optional<iso7816::StatusWord> refused;
};

// The logical channel a class byte names (ISO 7816-4 5.4.1), or why the class is refused.
ClassChannel channel_of(std::uint8_t cla) {
    // The tests run in order, so the status for a class with several unsupported features is the
    // first match: 0x1C has both secure messaging and chaining bits and is answered as secure
    // messaging.
    if (cla & kProprietaryClass) return {0, sw::kClassNotSupported};
    if ((cla & 0xE0) == 0x00) {  // first interindustry values: channels 0 to 3
        if (cla & 0x0C) return {0, sw::kSecureMessagingNotSupported};
        if (cla & kChainingBit) return {0, sw::kChainingNotSupported};
        // The two lowest bits are the channel: CLA 0x02 names channel 2.
        return {static_cast<std::size_t>(cla & 0x03), std::nullopt};
    }
    if ((cla & 0xC0) == kFurtherInterindustry) {  // channels 4 to 19: none of them here
        if (cla & 0x20) return {0, sw::kSecureMessagingNotSupported};
        if (cla & kChainingBit) return {0, sw::kChainingNotSupported};
        // The low nibble counts from 4, so CLA 0x41 names channel 5. No reason is given here;
        // transmit refuses the number because it is not below kChannels.
        return {4 + static_cast<std::size_t>(cla & 0x0F), std::nullopt};
    }
    return {0, sw::kClassNotSupported};
}

}  // namespace

FileSystemCard::FileSystemCard(CardModel model, PersistState persist)
    : model_(std::move(model)), persist_(std::move(persist)) {
    // Opens the basic channel. Without it transmit would refuse the first command, as channels
    // start closed.
    reset();
}

// Drops selections, record pointers and verified PINs on all channels and closes all but the basic
// one. The model is left alone, so used PIN tries and written data survive a reset.
void FileSystemCard::reset() {
    channels_ = {};
    channels_[0].open = true;
}

// Writes the whole state anew, not just the change. With no persist function set it reports
// success, and changes then last only as long as this object.
bool FileSystemCard::keep() { return !persist_ || persist_(state_of(model_)); }

Bytes FileSystemCard::transmit(std::span<const std::uint8_t> command) {
    auto parsed = iso7816::parse_apdu(command);
    if (!parsed) {
        // A class the card does not take is told first, whatever the length says.
        if (!command.empty()) {
            ClassChannel named = channel_of(command[0]);
            if (named.refused) return status(*named.refused);
        }
        return status(sw::kWrongLength);
    }
    const Apdu& apdu = parsed.value();
    ClassChannel named = channel_of(apdu.header.cla);
    if (named.refused) return status(*named.refused);
    // The range is tested first, because the class byte can name a channel beyond the end of the
    // array.
    if (named.channel >= kChannels || !channels_[named.channel].open) return status(sw::kLogicalChannelNotSupported);
    // Handled ahead of dispatch because it needs the channel's number and works on the whole
    // channel table, not on one channel's state.
    if (apdu.header.ins == ins::kManageChannel) return manage_channel(apdu, named.channel);
    return dispatch(apdu, channels_[named.channel]);
}

// Instructions listed together share one handler. MANAGE CHANNEL has no case, since transmit has
// already taken it.
Bytes FileSystemCard::dispatch(const Apdu& apdu, ChannelState& channel) {
    switch (apdu.header.ins) {
    case ins::kSelect: return select(apdu, channel);
    case ins::kReadBinary:
    case ins::kReadBinaryOdd: return read_binary(apdu, channel);
    case ins::kUpdateBinary:
    case ins::kUpdateBinaryOdd:
    case ins::kWriteBinary:
    case ins::kWriteBinaryOdd: return write_binary(apdu, channel);
    case ins::kEraseBinary:
    case ins::kEraseBinaryOdd: return erase_binary(apdu, channel);
    case ins::kReadRecord: return read_record(apdu, channel);
    case ins::kUpdateRecord:
    case ins::kWriteRecord: return write_record(apdu, channel);
    case ins::kAppendRecord: return append_record(apdu, channel);
    case ins::kSearchRecord: return search_record(apdu, channel);
    case ins::kVerify: return verify(apdu, channel);
    case ins::kChangeReferenceData: return change_reference_data(apdu, channel);
    case ins::kResetRetryCounter: return reset_retry_counter(apdu, channel);
    case ins::kGetChallenge: return get_challenge(apdu);
    case ins::kGetData: return get_data(apdu, channel);
    case ins::kPutData: return put_data(apdu, channel);
    case ins::kGetResponse: return status(sw::kConditionsOfUseNotSatisfied);  // replies here go whole: none waits
    default: return status(sw::kInstructionNotSupported);
    }
}

Bytes FileSystemCard::get_challenge(const Apdu& apdu) {
    if (apdu.header.p1 != 0 || apdu.header.p2 != 0) return status(sw::kIncorrectP1P2);
    // The challenge is as long as the answer the client asks for, so a command without Le gives no
    // length to produce.
    if (apdu.nc() != 0 || !apdu.has_le()) return status(sw::kWrongLength);
    // The system's own source of randomness: a challenge must not be guessed from the last.
    thread_local std::random_device source;
    // Drawn as unsigned and then narrowed, because the standard does not allow the distribution to
    // be made for an 8-bit type.
    std::uniform_int_distribution<unsigned> byte(0, 255);
    Bytes data(apdu.ne);
    for (auto& b : data) b = static_cast<std::uint8_t>(byte(source));
    return with_status(std::move(data), sw::kSuccess);
}

Bytes FileSystemCard::manage_channel(const Apdu& apdu, std::size_t number) {
    const std::uint8_t p1 = apdu.header.p1;
    const std::uint8_t p2 = apdu.header.p2;
    if (apdu.nc() != 0) return status(sw::kWrongLength);
    if (p1 == kManageChannelOpen) {
        std::size_t chosen = p2;
        if (p2 == 0) {  // the card chooses, and says which
            if (!apdu.has_le() || apdu.ne < 1) return status(sw::kWrongLength);
            chosen = 0;
            // Takes the lowest closed channel from 1 up. Channel 0 can stand for "none found"
            // because it is never a candidate: with 1 open and 2 closed, the loop stops at 2.
            for (std::size_t candidate = 1; candidate < kChannels && chosen == 0; ++candidate)
                if (!channels_[candidate].open) chosen = candidate;
            if (chosen == 0) return status(sw::kFunctionNotSupported);  // every channel is open
        } else if (p2 >= kChannels) {
            return status(sw::kIncorrectP1P2);
        } else if (channels_[p2].open) {
            return status(sw::kConditionsOfUseNotSatisfied);
        }
        // Opened from the basic channel the MF is current; from another, that channel's DF.
        ChannelState opened;
        opened.open = true;
        opened.current_df = number == 0 ? 0 : channels_[number].current_df;
        // The new channel starts with no current EF, no record and no verified PINs; only the DF
        // is carried over, so rights gained on one channel do not pass to another.
        channels_[chosen] = opened;
        if (p2 == 0) return with_status(Bytes{static_cast<std::uint8_t>(chosen)}, sw::kSuccess);
        return status(sw::kSuccess);
    }
    if (p1 == kManageChannelClose) {
        // P2 = 0 means the channel the command came on. Sent on the basic channel that gives 0,
        // which is refused below because the basic channel cannot be closed.
        const std::size_t closing = p2 == 0 ? number : p2;
        if (closing == 0 || closing >= kChannels) return status(sw::kIncorrectP1P2);
        if (!channels_[closing].open) return status(sw::kConditionsOfUseNotSatisfied);
        // Clearing the entry also ends the PIN verifications made on this channel, so reopening it
        // starts afresh.
        channels_[closing] = {};
        return status(sw::kSuccess);
    }
    return status(sw::kIncorrectP1P2);
}

Bytes FileSystemCard::get_data(const Apdu& apdu, ChannelState& channel) {
    if (apdu.nc() != 0) return status(sw::kWrongLength);
    // P1 is the high byte: P1 = 0x01 and P2 = 0x02 ask for tag 0x0102, and a one-byte tag such as
    // 5A is asked for with P1 = 0.
    const auto tag = static_cast<std::uint16_t>(apdu.header.p1 << 8 | apdu.header.p2);
    for (const DataObject& object : model_.data_objects) {
        if (object.tag != tag) continue;
        if (!allowed(object.read, channel)) return status(sw::kSecurityStatusNotSatisfied);
        return whole_or_wrong_le(apdu, object.value);
    }
    return status(sw::kReferencedDataNotFound);
}

// Replaces the whole value and never creates an object: a tag the profile lacks is answered as not
// found. Access is tested before length, so a client without the right learns nothing about the
// size limit.
Bytes FileSystemCard::put_data(const Apdu& apdu, ChannelState& channel) {
    const auto tag = static_cast<std::uint16_t>(apdu.header.p1 << 8 | apdu.header.p2);
    for (DataObject& object : model_.data_objects) {
        if (object.tag != tag) continue;
        if (!allowed(object.update, channel)) return status(sw::kSecurityStatusNotSatisfied);
        if (apdu.nc() > object.max_length) return status(sw::kNotEnoughMemory);
        // Held until the save succeeds, so that a failed one can be undone.
        Bytes previous = std::move(object.value);
        object.value.assign(apdu.data.begin(), apdu.data.end());
        if (!keep()) {
            object.value = std::move(previous);
            return status(sw::kMemoryFailure);
        }
        return status(sw::kSuccess);
    }
    return status(sw::kReferencedDataNotFound);
}

// A PIN rule looks only at the channel the command came on; a verification on another channel does
// not count.
bool FileSystemCard::allowed(const Access& access, const ChannelState& channel) const {
    switch (access.rule) {
    case Access::Rule::Always: return true;
    case Access::Rule::Never: return false;
    case Access::Rule::Pin: return channel.verified.contains(access.pin);
    }
    // Reached only if the rule holds a value outside the three above, and then access is denied.
    return false;
}

// A saved state that does not fit makes the whole call fail instead of starting from the profile's
// values, which would hand back used PIN tries.
platform::Result<std::unique_ptr<SmartCard>> make_filesystem_card(CardModel model, CardStorage storage) {
    if (storage.saved_state) {
        if (auto restored = restore_state(model, *storage.saved_state); !restored) return restored.failure();
    }
    return std::unique_ptr<SmartCard>(std::make_unique<FileSystemCard>(std::move(model), std::move(storage.persist)));
}

}  // namespace emulator::filesystem
