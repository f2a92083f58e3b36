// What reaches the pcscd driver from outside: DEVICENAME texts from reader.conf.d, APDUs from
// applications, and reply frames from oskaro.

#include "fuzz/fuzz_support.h"
#include "pcsc/device_name.h"
#include "pcsc/t0_command.h"
#include "readerproto/client_frames.h"

#include <algorithm>
#include <vector>

// Picks one of three parsers by the first byte modulo 3 and hands it everything after the second
// byte, which sizes the buffer for reply frames. Refused input is a normal outcome, so most checks
// apply only to what a parser accepted.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::Input input(data, size);
    const std::uint8_t choice = input.byte();
    const std::size_t data_room = input.byte() + 3u;
    auto payload = input.rest();

    switch (choice % 3) {
    case 0: {
        auto parsed = pcsc::parse_device_name(fuzzsupport::as_text(payload));
        if (parsed) fuzzsupport::check(parsed->atr.size() >= 2 && parsed->atr.size() <= 33, "ATR length");
        else fuzzsupport::check(!parsed.failure().reason.empty(), "a refused name says why");
        break;
    }
    case 1: {
        pcsc::T0Command command = pcsc::to_t0_command(payload);
        if (command.shape == pcsc::CommandShape::Short) {
            fuzzsupport::check(command.length >= 5 && command.length <= pcsc::kLongestT0Command, "T=0 length");
            // A bare 4-byte header may become a 5-byte command. Together with the minimum of 5
            // above, this proves that the payload has at least 4 bytes, which the header
            // comparison below reads without testing.
            fuzzsupport::check(command.length <= payload.size() + 1, "at most P3 is added");
            fuzzsupport::check(std::equal(command.bytes.begin(), command.bytes.begin() + 4, payload.begin()),
                               "the header is kept");
        }
        break;
    }
    default: {
        auto text = fuzzsupport::as_text(payload);
        // The room runs from 3 to 258 bytes.
        std::vector<std::uint8_t> decoded(std::min<std::size_t>(data_room, 258));
        auto reply = readerproto::parse_reply(text, decoded);
        // An ok result can still hold no frame, so both are tested before its fields are read.
        if (reply.ok() && reply.value()) {
            fuzzsupport::check(reply.value()->data_length <= decoded.size(), "decoded data fit");
            fuzzsupport::check(readerproto::reply_length_from_head(text) == reply.value()->length,
                               "a decoded frame has the length its head says");
        }
        break;
    }
    }
    return 0;
}
