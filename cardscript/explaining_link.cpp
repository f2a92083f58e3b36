#include "cardscript/explaining_link.h"

#include "iso7816/apdu.h"
#include "iso7816/apdu_text.h"

#include <algorithm>
#include <vector>

namespace cardscript {

std::string explanation(std::span<const std::uint8_t> command, std::span<const std::uint8_t> reply) {
    std::vector<std::string> lines;
    auto apdu = iso7816::parse_apdu(command);
    if (apdu) {
        lines = iso7816::describe_apdu(apdu.value());
    } else {
        lines.push_back("not a whole command APDU: " + apdu.failure().message());
    }
    for (std::string& line : iso7816::describe_reply(reply)) lines.push_back(std::move(line));
    std::string text;
    for (const std::string& line : lines) text += "    " + line + "\r\n";
    return text;
}

int ExplainingLink::exchange(std::span<std::uint8_t> buffer, int length, cardlink::AwaitingReply* meanwhile) {
    // The reply lands where the command was, so the command is kept first.
    const std::size_t sent = std::min(buffer.size(), static_cast<std::size_t>(std::max(length, 0)));
    const std::vector<std::uint8_t> command(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(sent));
    const int got = meanwhile ? link_->exchange_apdu(buffer, length, *meanwhile) : link_->exchange_apdu(buffer, length);
    if (got >= 0) {
        const auto reply = buffer.first(std::min(buffer.size(), static_cast<std::size_t>(got)));
        output_.write(explanation(command, reply));
    }
    return got;
}

}  // namespace cardscript
