/*
 * Turns the bytes of one command into the bytes of one answer and keeps what the card remembers in
 * between. transmit parses the command, joins chained parts and passes the whole to dispatch,
 * whose handlers return data with a status word; shaped then cuts a long answer and leaves the
 * rest in waiting_reply_ for get_response. The persistent state_ is replaced through commit, which
 * saves before it assigns, while security_, challenge_, chain_ and waiting_reply_ are lost at
 * reset. make_piv_card builds the card from a saved state or from a new one.
 */
#include "emulator/piv/piv_card.h"

#include "iso7816/ber_tlv_writer.h"
#include "iso7816/instructions.h"
#include "iso7816/t0.h"

#include <algorithm>

namespace emulator::piv {
namespace {

constexpr std::size_t kShortReplyLimit = 256;
// Chained command data is collected up to the largest object with room for its tags.
constexpr std::size_t kLongestChain = kLargestObject + 64;
constexpr std::uint8_t kSelectByName = 0x04;
constexpr std::uint8_t kSelectFirstWithFci = 0x00;
constexpr std::uint8_t kSelectNoResponse = 0x0C;

Bytes with_status(Bytes data, iso7816::StatusWord status) {
    const auto bytes = iso7816::status_bytes(status);
    data.insert(data.end(), bytes.begin(), bytes.end());
    return data;
}

// Without an Le the client still gets the data, as much as a short Le allows: clients of
// T=1 cards (yubico-piv-tool among them) send case 3 commands and read the reply.
std::size_t reply_limit(const iso7816::Apdu& command) { return command.has_le() ? command.ne : kShortReplyLimit; }

// Built from the inside out, because a TLV's length is known only once its content is complete:
// authority and algorithms go into inner, and inner into outer.
Bytes application_property_template() {
    const std::array<std::uint8_t, 6> pix{0x00, 0x00, 0x10, 0x00, 0x01, 0x00};
    const std::array<std::uint8_t, 5> nist_rid{0xA0, 0x00, 0x00, 0x03, 0x08};
    const std::string_view label = "cardemu PIV";
    Bytes authority;
    iso7816::append_tlv(authority, 0x4F, nist_rid);
    Bytes algorithms;
    for (KeyAlgorithm key : {KeyAlgorithm::rsa2048, KeyAlgorithm::ecc_p256, KeyAlgorithm::ecc_p384}) {
        iso7816::append_tlv(algorithms, 0x80, std::array<std::uint8_t, 1>{static_cast<std::uint8_t>(key)});
    }
    for (CipherAlgorithm cipher :
         {CipherAlgorithm::tdes, CipherAlgorithm::aes128, CipherAlgorithm::aes192, CipherAlgorithm::aes256}) {
        iso7816::append_tlv(algorithms, 0x80, std::array<std::uint8_t, 1>{static_cast<std::uint8_t>(cipher)});
    }
    iso7816::append_tlv(algorithms, 0x06, std::array<std::uint8_t, 1>{0x00});
    Bytes inner;
    iso7816::append_tlv(inner, 0x4F, pix);
    iso7816::append_tlv(inner, 0x79, authority);
    iso7816::append_tlv(inner, 0x50, Bytes(label.begin(), label.end()));
    iso7816::append_tlv(inner, 0xAC, algorithms);
    Bytes outer;
    iso7816::append_tlv(outer, 0x61, inner);
    return outer;
}

}  // namespace

Bytes piv_atr() {
    // TS, T0 (TD1 follows, 12 historical bytes), TD1 (TD2 follows, T=1), TD2 (TA3 and TB3
    // follow, T=1), TA3 (IFSC 254), TB3 (BWI 4, CWI 5).
    Bytes atr{0x3B, 0x8C, 0x81, 0x31, 0xFE, 0x45};
    // Compact TLV: card capabilities (selection by full DF name; command chaining, extended
    // Lc and Le), then the card issuer's data "KITPIV".
    const Bytes historical{0x80, 0x73, 0x80, 0x00, 0xC0, 0x56, 'K', 'I', 'T', 'P', 'I', 'V'};
    atr.insert(atr.end(), historical.begin(), historical.end());
    std::uint8_t check = 0;
    // Starts at 1 because TS is not covered by the check byte. The XOR of the 17 bytes after it is
    // 7B, so a reader that XORs everything from T0 to the end gets 0. ISO 7816-3 requires this
    // byte when T=1 is offered.
    for (std::size_t i = 1; i < atr.size(); ++i) check ^= atr[i];
    atr.push_back(check);
    return atr;
}

PivCard::PivCard(PivState state, PersistState persist) : state_(std::move(state)), persist_(std::move(persist)) {}

Bytes PivCard::atr() const { return piv_atr(); }

// Everything tied to the session goes; state_ stays, so lost PIN and PUK tries are not given back
// by a reset.
void PivCard::reset() {
    security_ = {};
    challenge_.reset();
    chain_.reset();
    waiting_reply_.clear();
}

bool PivCard::commit(PivState next) {
    // The new state is saved before it is assigned, so a failed save leaves state_ untouched.
    // Without a persist function the change is kept in memory only.
    if (persist_ && !persist_(state_to_json(next))) return false;
    state_ = std::move(next);
    return true;
}

Bytes PivCard::transmit(std::span<const std::uint8_t> bytes) {
    auto parsed = iso7816::parse_apdu(bytes);
    if (!parsed.ok()) {
        chain_.reset();
        waiting_reply_.clear();
        return with_status({}, iso7816::sw::kWrongLength);
    }
    iso7816::Apdu command = parsed.value();
    // Class bytes 00 and 10 are the only ones that pass; any other also ends a running chain and
    // drops the waiting reply.
    if ((command.header.cla & ~kChainingBit) != 0) {
        chain_.reset();
        waiting_reply_.clear();
        return with_status({}, iso7816::sw::kClassNotSupported);
    }
    // Must stand before the clear below, which would throw away the very bytes GET RESPONSE asks
    // for.
    if (command.header.ins == iso7816::ins::kGetResponse && command.header.cla == 0) return get_response(command);
    waiting_reply_.clear();

    // A command of another header ends the chain before it: the client has given up on it.
    if (chain_ &&
        (chain_->ins != command.header.ins || chain_->p1 != command.header.p1 || chain_->p2 != command.header.p2))
        chain_.reset();
    if (command.header.cla & kChainingBit) {
        if (!chain_) chain_ = Chain{command.header.ins, command.header.p1, command.header.p2, {}};
        // An overlong chain is dropped as a whole, so the client has to begin again with its first
        // part.
        if (chain_->data.size() + command.data.size() > kLongestChain) {
            chain_.reset();
            return with_status({}, iso7816::sw::kNotEnoughMemory);
        }
        chain_->data.insert(chain_->data.end(), command.data.begin(), command.data.end());
        // A part that announces more is only stored; nothing runs until the part without the
        // chaining bit arrives.
        return with_status({}, iso7816::sw::kSuccess);
    }
    Bytes whole;
    if (chain_) {
        whole = std::move(chain_->data);
        whole.insert(whole.end(), command.data.begin(), command.data.end());
        command.data = whole;
        chain_.reset();
    }
    // A pending witness or challenge survives only while the commands that get this far are
    // GENERAL AUTHENTICATE for 9B. A VERIFY in between drops it, and the exchange must start anew.
    if (!(command.header.ins == iso7816::ins::kGeneralAuthenticateOdd && command.header.p2 == kManagementKeySlot))
        challenge_.reset();
    // For a chained command the limit comes from the Le of its last part.
    return shaped(dispatch(command), reply_limit(command));
}

Bytes PivCard::shaped(Reply reply, std::size_t limit) {
    if (reply.status != iso7816::sw::kSuccess || reply.data.size() <= limit)
        return with_status(std::move(reply.data), reply.status);
    // The tail is copied before the resize cuts it off. With 300 bytes and a limit of 256, 256 are
    // sent, 44 wait, and the status word announces 44.
    waiting_reply_.assign(reply.data.begin() + static_cast<std::ptrdiff_t>(limit), reply.data.end());
    reply.data.resize(limit);
    return with_status(std::move(reply.data), iso7816::t0::bytes_available(waiting_reply_.size()));
}

// Hands out the waiting bytes in pieces, and only the last piece carries the success status. Of a
// 600-byte reply read 256 at a time, the first answer leaves 344 waiting, the next leaves 88, and
// the third leaves none. A further call is refused.
Bytes PivCard::get_response(const iso7816::Apdu& command) {
    if (command.header.p1 != 0 || command.header.p2 != 0) return with_status({}, iso7816::sw::kIncorrectP1P2);
    if (waiting_reply_.empty()) return with_status({}, iso7816::sw::kConditionsOfUseNotSatisfied);
    const std::size_t count = std::min(reply_limit(command), waiting_reply_.size());
    Bytes part(waiting_reply_.begin(), waiting_reply_.begin() + static_cast<std::ptrdiff_t>(count));
    waiting_reply_.erase(waiting_reply_.begin(), waiting_reply_.begin() + static_cast<std::ptrdiff_t>(count));
    return with_status(std::move(part), waiting_reply_.empty() ? iso7816::sw::kSuccess
                                                               : iso7816::t0::bytes_available(waiting_reply_.size()));
}

// GET RESPONSE has no case here, since transmit answers it before this point.
PivCard::Reply PivCard::dispatch(const iso7816::Apdu& command) {
    switch (command.header.ins) {
    case iso7816::ins::kSelect: return select(command);
    case iso7816::ins::kGetDataOdd: return get_data(command);
    case iso7816::ins::kPutDataOdd: return put_data(command);
    case iso7816::ins::kVerify: return verify(command);
    case iso7816::ins::kChangeReferenceData: return change_reference_data(command);
    case iso7816::ins::kResetRetryCounter: return reset_retry_counter(command);
    case iso7816::ins::kGenerateAsymmetricKeyPairOdd: return generate_key_pair(command);
    case iso7816::ins::kGeneralAuthenticateOdd: return general_authenticate(command);
    case ins::kGetVersion: return version();
    case ins::kGetSerial: return serial();
    default: return status(iso7816::sw::kInstructionNotSupported);
    }
}

PivCard::Reply PivCard::select(const iso7816::Apdu& command) {
    // The card has no files and no other application.
    if (command.header.p1 != kSelectByName) return status(iso7816::sw::kFileNotFound);
    if (command.header.p2 != kSelectFirstWithFci && command.header.p2 != kSelectNoResponse)
        return status(iso7816::sw::kIncorrectP1P2);
    // The given name must be 5 to 11 bytes long and equal the start of kPivAid. The upper bound
    // also keeps std::equal from reading past the end of kPivAid.
    const bool names_piv = command.data.size() >= kShortestAidPrefix && command.data.size() <= kPivAid.size() &&
                           std::equal(command.data.begin(), command.data.end(), kPivAid.begin());
    if (!names_piv) return status(iso7816::sw::kFileNotFound);
    if (command.header.p2 == kSelectNoResponse) return status(iso7816::sw::kSuccess);
    return {application_property_template(), iso7816::sw::kSuccess};
}

PivCard::Reply PivCard::version() const { return {Bytes(kVersion.begin(), kVersion.end()), iso7816::sw::kSuccess}; }

PivCard::Reply PivCard::serial() const {
    const std::uint32_t number = state_.serial;
    // Most significant byte first: 0x01020304 goes out as 01 02 03 04.
    return {{static_cast<std::uint8_t>(number >> 24), static_cast<std::uint8_t>(number >> 16),
             static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number)},
            iso7816::sw::kSuccess};
}

platform::Result<std::unique_ptr<SmartCard>> make_piv_card(CardStorage storage) {
    if (storage.saved_state) {
        // A saved state that cannot be read is an error and is not replaced by a new card, which
        // would lose its keys.
        auto state = state_from_json(*storage.saved_state);
        if (!state) return state.failure();
        return std::unique_ptr<SmartCard>(
            std::make_unique<PivCard>(std::move(state).value(), std::move(storage.persist)));
    }
    auto state = new_piv_state();
    if (!state) return state.failure();
    // Saved before the card exists, and before storage.persist is moved away below. A card that
    // could not be saved would come back with another serial and GUID.
    if (storage.persist && !storage.persist(state_to_json(state.value()))) {
        return platform::Failure{"the new PIV card's state could not be saved", {}};
    }
    return std::unique_ptr<SmartCard>(std::make_unique<PivCard>(std::move(state).value(), std::move(storage.persist)));
}

}  // namespace emulator::piv
