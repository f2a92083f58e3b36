// Command APDUs as any link hands them to a card: the APDU view, the raw link's reply
// length, and T=0 shaping of any card reply to them.

#include "fuzz/fuzz_support.h"
#include "iso7816/apdu.h"
#include "iso7816/raw_link.h"
#include "iso7816/t0.h"

#include <algorithm>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::Input input(data, size);
    const std::size_t command_length = input.byte();
    auto payload = input.rest();
    const auto command = payload.first(std::min(command_length, payload.size()));
    const auto card_reply = payload.subspan(command.size());

    auto apdu = iso7816::parse_apdu(command);
    if (apdu.ok()) {
        const std::size_t fields = apdu->extended() ? 7u : 5u;
        const std::size_t le_length = !apdu->has_le() ? 0u : apdu->extended() ? 2u : 1u;
        fuzzsupport::check(apdu->nc() == 0 || fields + apdu->nc() + le_length == command.size(),
                           "the data and Le fields fill the command exactly");
        fuzzsupport::check(apdu->nc() == 0 || (apdu->data.data() >= command.data() &&
                                               apdu->data.data() + apdu->nc() <= command.data() + command.size()),
                           "the data lies inside the command");
        fuzzsupport::check(apdu->ne <= iso7816::kExtendedLeMaximum, "Ne is at most 65536");
    }
    const std::size_t awaited = iso7816::raw_link::reply_length(command);
    fuzzsupport::check(awaited >= 2 && awaited <= iso7816::raw_link::kLongestReply, "the awaited reply fits the link");

    if (card_reply.size() < 2) return 0;
    iso7816::t0::HeldResponse held;
    const std::vector<std::uint8_t> reply = iso7816::t0::shape_reply(command, card_reply, held);
    fuzzsupport::check(reply.size() == 2 || reply.size() == awaited, "a shaped reply has a length its client awaits");
    while (!held.data.empty()) {
        const std::vector<std::uint8_t> get_response{0x00, 0xC0, 0x00, 0x00, iso7816::t0::count_byte(held.data.size())};
        auto piece = iso7816::t0::answer_from_held(get_response, held);
        fuzzsupport::check(piece.has_value() && piece->size() >= 2 && piece->size() <= 258,
                           "held data goes out in pieces");
    }
    return 0;
}
