// Replies of a real card behind the relay, of any length, to commands of any shape, with
// GET RESPONSE in between: whatever the card gives, the client gets a reply it can wait
// for, and a 61 XX out of held data announces what is held.

#include "emulator/response_translation.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr std::uint8_t kGetResponse[4] = {0x00, 0xC0, 0x00, 0x00};

void check_length(const emulator::Bytes& command, const emulator::Bytes& reply) {
    if (command.size() == 5) {
        const std::size_t asked = command[4] == 0 ? 256 : command[4];
        fuzzsupport::check(reply.size() == 2 || reply.size() == asked + 2,
                           "a 5-byte command gets P3 bytes or a status");
    } else {
        fuzzsupport::check(reply.size() == 2, "any other command gets a status word");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::Input input(data, size);
    emulator::HeldResponse held;
    while (input.size() > 0) {
        const std::uint8_t choice = input.byte();
        emulator::Bytes command;
        if (choice & 1) {
            command.assign(std::begin(kGetResponse), std::end(kGetResponse));
            command.push_back(input.byte());
        } else {
            auto bytes = input.take(4u + (choice >> 1) % 9u);
            command.assign(bytes.begin(), bytes.end());
        }
        const bool had_held = !held.data.empty();
        emulator::Bytes reply;
        if (auto from_held = emulator::answer_from_held(command, held)) {
            fuzzsupport::check(had_held, "only held data is served without the card");
            reply = std::move(*from_held);
        } else {
            fuzzsupport::check(held.data.empty(), "held data goes with a command the card answers");
            // Up to 600 bytes, more than any short reply holds.
            auto card_reply = input.take(input.byte() * 2u + (choice & 0x80 ? 100u : 0u) + 2u);
            if (card_reply.size() < 2) break;
            reply = emulator::shape_reply(command, card_reply, held);
        }
        check_length(command, reply);
        if (!held.data.empty()) {
            const std::size_t announced = held.data.size() >= 256 ? 0 : held.data.size();
            fuzzsupport::check(reply[reply.size() - 2] == 0x61 || reply[reply.size() - 2] == 0x6C,
                               "held data is announced, or stays after a wrong Le");
            if (reply[reply.size() - 2] == 0x61)
                fuzzsupport::check(reply.back() == announced, "61 XX tells how much is held");
        }
    }
    return 0;
}
