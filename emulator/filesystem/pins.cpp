// VERIFY, CHANGE REFERENCE DATA and RESET RETRY COUNTER (ISO 7816-4 11.5.6 to 11.5.10). Each
// failed try is counted and saved before the answer leaves, so no restart gives tries back.
#include "emulator/filesystem/filesystem_card.h"
#include "emulator/filesystem/replies.h"

namespace emulator::filesystem {
namespace {

constexpr std::uint8_t kVerifyNormal = 0x00;
constexpr std::uint8_t kVerifyReset = 0xFF;  // the PIN's verified state ends
constexpr std::uint8_t kChangeWithOld = 0x00;
constexpr std::uint8_t kChangeNewOnly = 0x01;
constexpr std::uint8_t kUnblockAndChange = 0x00;
constexpr std::uint8_t kUnblockOnly = 0x01;

// Fills up on the right: 31 32 33 34 with pad_length 8 and pad_byte FF becomes 31 32 33 34 FF FF
// FF FF. A pad_length of 0, meaning no padding, returns the value unchanged.
Bytes padded(const Pin& pin, const Bytes& value) {
    Bytes out = value;
    if (pin.pad_length > out.size()) out.resize(pin.pad_length, pin.pad_byte);
    return out;
}

// Takes the value in either form a client may send, bare or padded to full length. A partly padded
// one matches neither and counts as wrong.
bool is_value(const Pin& pin, std::span<const std::uint8_t> given, const Bytes& value) {
    const Bytes tried(given.begin(), given.end());
    return tried == value || (pin.pad_length != 0 && tried == padded(pin, value));
}

// A new value as a client sends it: padded or not; the padding is not part of it.
Bytes without_padding(const Pin& pin, std::span<const std::uint8_t> given) {
    Bytes value(given.begin(), given.end());
    // Only data of exactly pad_length is taken as padded; anything shorter or longer is kept
    // whole. Data made of pad bytes alone becomes empty and is left for acceptable_new_value to
    // judge.
    if (pin.pad_length != 0 && value.size() == pin.pad_length)
        while (!value.empty() && value.back() == pin.pad_byte) value.pop_back();
    return value;
}

// Both limits are inclusive and apply to the bare value, so the padding must be taken off first.
bool acceptable_new_value(const Pin& pin, const Bytes& value) {
    return value.size() >= pin.min_length && value.size() <= pin.max_length;
}

}  // namespace

// Returns a pointer into the model's own list, so callers change the stored PIN directly; null
// when no PIN has this reference.
Pin* FileSystemCard::find_pin(std::uint8_t reference) {
    for (Pin& pin : model_.pins)
        if (pin.reference == reference) return &pin;
    return nullptr;
}

// The argument refers to a counter inside the model, either the PIN's or its unblocking code's, so
// keep() saves the lowered number. Callers have already turned away a counter of 0, which makes
// the increment after a failed save an exact undo.
iso7816::StatusWord FileSystemCard::count_failure(unsigned& tries_left) {
    if (tries_left > 0) --tries_left;
    if (!keep()) {
        ++tries_left;
        return sw::kMemoryFailure;
    }
    return sw::tries_left(tries_left);
}

Bytes FileSystemCard::verify(const Apdu& apdu, ChannelState& channel) {
    const std::uint8_t reference = apdu.header.p2;
    Pin* pin = find_pin(reference);
    // Ending the verified state comes before the blocked test, so it also works on a PIN with no
    // tries left. It changes nothing in the model and needs no save.
    if (apdu.header.p1 == kVerifyReset) {
        if (apdu.nc() != 0) return status(sw::kWrongLength);
        if (!pin) return status(sw::kReferencedDataNotFound);
        channel.verified.erase(reference);
        return status(sw::kSuccess);
    }
    if (apdu.header.p1 != kVerifyNormal) return status(sw::kIncorrectP1P2);
    if (!pin) return status(sw::kReferencedDataNotFound);
    // Tested before the data is looked at, so a blocked PIN does not reveal whether a value was
    // right, and a query without data is told it is blocked as well.
    if (pin->tries_left == 0) return status(sw::kAuthenticationMethodBlocked);
    if (apdu.nc() == 0) {  // only asks: verified already, or how many tries are left
        return status(channel.verified.contains(reference) ? sw::kSuccess : sw::tries_left(pin->tries_left));
    }
    if (!is_value(*pin, apdu.data, pin->value)) {
        // A wrong value also ends an earlier verification on this channel, before the try is
        // counted.
        channel.verified.erase(reference);
        return status(count_failure(pin->tries_left));
    }
    // Saves only when the counter really changes; a right value with all tries still left writes
    // nothing.
    if (pin->tries_left != pin->max_tries) {
        const unsigned before = pin->tries_left;
        pin->tries_left = pin->max_tries;
        if (!keep()) {
            pin->tries_left = before;
            return status(sw::kMemoryFailure);
        }
    }
    // Comes last, so a right value grants nothing when the restored counter could not be saved.
    channel.verified.insert(reference);
    return status(sw::kSuccess);
}

Bytes FileSystemCard::change_reference_data(const Apdu& apdu, ChannelState& channel) {
    const std::uint8_t reference = apdu.header.p2;
    Pin* pin = find_pin(reference);
    if (apdu.header.p1 != kChangeWithOld && apdu.header.p1 != kChangeNewOnly) return status(sw::kIncorrectP1P2);
    if (!pin) return status(sw::kReferencedDataNotFound);
    if (pin->tries_left == 0) return status(sw::kAuthenticationMethodBlocked);
    if (apdu.nc() == 0) return status(sw::kWrongLength);
    Bytes new_value;
    if (apdu.header.p1 == kChangeNewOnly) {
        // Without the old value in the data, a verification still standing on this channel takes
        // its place.
        if (!channel.verified.contains(reference)) return status(sw::kSecurityStatusNotSatisfied);
        new_value = without_padding(*pin, apdu.data);
    } else {
        // The old value as it is stored, or padded: whichever the data starts with.
        std::optional<std::size_t> old_length;
        const Bytes stored = pin->value;
        const Bytes stored_padded = padded(*pin, stored);
        auto starts_with = [&](const Bytes& prefix) {
            // Strictly longer, so at least one byte is left for the new value. The size test also
            // keeps std::equal from reading past the data.
            return apdu.nc() > prefix.size() && std::equal(prefix.begin(), prefix.end(), apdu.data.begin());
        };
        // The padded form must be tried first, because it begins with the bare one. With a 4-byte
        // PIN padded to 8 and 16 bytes of data, the old value takes 8 and leaves 8; testing the
        // bare form first would take 4 and leave 12, padding included.
        if (pin->pad_length != 0 && apdu.nc() == 2 * pin->pad_length && starts_with(stored_padded)) {
            old_length = stored_padded.size();
        } else if (starts_with(stored)) {
            old_length = stored.size();
        }
        if (!old_length) {
            channel.verified.erase(reference);
            return status(count_failure(pin->tries_left));
        }
        new_value = without_padding(*pin, apdu.data.subspan(*old_length));
    }
    // Nothing has been changed yet, and a new value of the wrong length costs no try.
    if (!acceptable_new_value(*pin, new_value)) return status(sw::kIncorrectDataField);
    // Value and counter change together, so the whole PIN is copied to undo both if the save
    // fails.
    Pin before = *pin;
    pin->value = std::move(new_value);
    pin->tries_left = pin->max_tries;
    if (!keep()) {
        *find_pin(reference) = std::move(before);
        return status(sw::kMemoryFailure);
    }
    channel.verified.insert(reference);
    return status(sw::kSuccess);
}

Bytes FileSystemCard::reset_retry_counter(const Apdu& apdu, ChannelState& channel) {
    const std::uint8_t reference = apdu.header.p2;
    const std::uint8_t mode = apdu.header.p1;
    if (mode != kUnblockAndChange && mode != kUnblockOnly) return status(sw::kIncorrectP1P2);
    Pin* pin = find_pin(reference);
    if (!pin) return status(sw::kReferencedDataNotFound);
    // An empty unblocking value means the PIN has none and cannot be unblocked, whatever the data
    // holds.
    if (pin->unblock_value.empty()) return status(sw::kConditionsOfUseNotSatisfied);
    if (pin->unblock_tries_left == 0) return status(sw::kAuthenticationMethodBlocked);
    const Bytes& code = pin->unblock_value;
    // Unblocking alone takes the code and nothing more; unblocking with a change needs at least
    // one byte after it. The size test comes first so that the comparison stays inside the data.
    const bool code_right = apdu.nc() >= code.size() && std::equal(code.begin(), code.end(), apdu.data.begin()) &&
                            (mode == kUnblockOnly ? apdu.nc() == code.size() : apdu.nc() > code.size());
    if (!code_right) {
        // Some lengths are answered without costing a try. For an 8-byte code, 8 bytes in change
        // mode hold no new PIN and are a wrong length, while 12 bytes with a wrong code are
        // counted. In unblock-only mode just empty data is spared, so 7 bytes are counted.
        if (mode == kUnblockOnly ? apdu.nc() == 0 : apdu.nc() <= code.size()) return status(sw::kWrongLength);
        return status(count_failure(pin->unblock_tries_left));
    }
    // Taken before the new value goes in, since up to three fields change before the save.
    Pin before = *pin;
    if (mode == kUnblockAndChange) {
        Bytes new_value = without_padding(*pin, apdu.data.subspan(code.size()));
        if (!acceptable_new_value(*pin, new_value)) return status(sw::kIncorrectDataField);
        pin->value = std::move(new_value);
    }
    pin->tries_left = pin->max_tries;
    pin->unblock_tries_left = pin->unblock_max_tries;
    if (!keep()) {
        *find_pin(reference) = std::move(before);
        return status(sw::kMemoryFailure);
    }
    // Unblocking does not verify: the PIN has to be presented again before it opens anything on
    // this channel.
    channel.verified.erase(reference);
    return status(sw::kSuccess);
}

}  // namespace emulator::filesystem
