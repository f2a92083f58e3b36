#include "emulator/openpgp/command.h"

#include "iso7816/apdu.h"

namespace emulator::openpgp {

std::optional<Command> parse_command(std::span<const std::uint8_t> apdu) {
    auto parsed = iso7816::parse_apdu(apdu);
    if (!parsed) return std::nullopt;
    const auto& view = parsed.value();
    Command command{
        view.header.cla,    view.header.ins, view.header.p1, view.header.p2, Bytes(view.data.begin(), view.data.end()),
        kShortReplyMaximum, view.has_le(),   view.extended()};
    if (command.has_le) {
        command.reply_limit = view.ne;
    } else if (command.extended) {
        command.reply_limit = kExtendedReplyMaximum;
    }
    return command;
}

}  // namespace emulator::openpgp
