// Commands of any bytes to the PIV card: its APDU and BER-TLV readers and every command's
// checks. A choice byte lets the run start with the management key proven and the PIN
// given, and with EC keys in some slots, so that the writing and signing paths are reached
// too; saves may fail. RSA generation is skipped (slow, not different).

#include "emulator/piv/management_key.h"
#include "emulator/piv/piv_card.h"
#include "fuzz/fuzz_support.h"

#include <algorithm>

namespace {

namespace piv = emulator::piv;
using emulator::Bytes;

// Joins the last two bytes, high byte first: 0x90 and 0x00 give 0x9000. The reply must have at
// least two bytes, or the index wraps around.
std::uint16_t status_of(const Bytes& reply) {
    return static_cast<std::uint16_t>(reply[reply.size() - 2] << 8 | reply.back());
}

// Mutual authentication in two steps: the card sends an encrypted witness, and the answer returns
// it deciphered along with a challenge of its own. The 14 bytes are 4 of TLV headers, 8 of witness
// and 2 of status, hence the subspan at 4.
void prove_management_key(piv::PivCard& card) {
    const Bytes witness = card.transmit(Bytes{0x00, 0x87, 0x03, 0x9B, 0x04, 0x7C, 0x02, 0x80, 0x00, 0x00});
    fuzzsupport::check(witness.size() == 14, "a witness of one 3DES block");
    auto plain = piv::decrypt_block(piv::default_management_key(), std::span(witness).subspan(4, 8));
    fuzzsupport::check(plain.has_value(), "the witness deciphers");
    // Lc 0x16 is 22: two bytes for 7C 14, then two fields of 2 + 8 bytes each. The final 00
    // appended below is Le.
    Bytes answer{0x00, 0x87, 0x03, 0x9B, 0x16, 0x7C, 0x14, 0x80, 0x08};
    answer.insert(answer.end(), plain->begin(), plain->end());
    answer.insert(answer.end(), {0x81, 0x08, 1, 2, 3, 4, 5, 6, 7, 8, 0x00});
    fuzzsupport::check(status_of(card.transmit(answer)) == 0x9000, "the default key is proven");
}

// Built once per process, so the keys are generated only for the first input. Callers get a const
// reference and must copy it before changing anything.
const piv::PivState& starting_state() {
    static const piv::PivState state = [] {
        auto fresh = piv::new_piv_state();
        fuzzsupport::check(fresh.ok(), "a new state");
        for (std::uint8_t slot : {std::uint8_t{0x9A}, std::uint8_t{0x9C}, std::uint8_t{0x9D}}) {
            auto key =
                piv::AsymmetricKey::generate(slot == 0x9D ? piv::KeyAlgorithm::ecc_p384 : piv::KeyAlgorithm::ecc_p256);
            fuzzsupport::check(key.ok(), "an EC key");
            fresh->keys.insert_or_assign(slot, piv::SlotKey{key.value(), piv::default_pin_policy(slot)});
        }
        return std::move(fresh).value();
    }();
    return state;
}

// Searches the whole command for 07 instead of parsing the template, so a generate command with
// that byte anywhere is skipped, whatever key it asks for.
bool generates_rsa(std::span<const std::uint8_t> command) {
    return command.size() > 1 && command[1] == 0x47 &&
           std::find(command.begin(), command.end(), std::uint8_t{0x07}) != command.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::Input input(data, size);
    const std::uint8_t options = input.byte();
    const bool saves_fail = options & 1;
    piv::PivState state = starting_state();
    // Changes this run's copy only; the shared state keeps its keys for later inputs.
    if ((options & 8) == 0) state.keys.clear();
    std::size_t saves = 0;
    piv::PivCard card(state, [&](const std::string& text) {
        fuzzsupport::check(piv::state_from_json(text).ok(), "every save reads back");
        ++saves;
        return !saves_fail;
    });
    if (options & 2) prove_management_key(card);
    if (options & 4) {
        const Bytes pin{0x00, 0x20, 0x00, 0x80, 0x08, '1', '2', '3', '4', '5', '6', 0xFF, 0xFF};
        fuzzsupport::check(status_of(card.transmit(pin)) == 0x9000, "the default PIN");
    }
    // Taken after the optional proof and PIN, so the final comparison covers only the commands
    // from the input.
    const std::string before = piv::state_to_json(card.state());
    while (input.size() > 0) {
        // Each record is a length byte, the command and a trailing choice byte. A length beyond
        // the end is cut to what is left.
        auto command = input.take(input.byte());
        // A skipped command does not consume its trailing byte, which is then read as the next
        // length.
        if (generates_rsa(command)) continue;
        const Bytes reply = card.transmit(command);
        fuzzsupport::check(reply.size() >= 2, "every reply has a status word");
        fuzzsupport::check(reply.size() <= 65536 + 2, "no reply beyond the longest Le");
        // Once the input is used up this reads 0, so a last command without a trailing byte causes
        // no reset.
        if (input.byte() == 0xFF) card.reset();
    }
    if (saves_fail)
        fuzzsupport::check(piv::state_to_json(card.state()) == before, "a change that could not be saved is undone");
    return 0;
}
