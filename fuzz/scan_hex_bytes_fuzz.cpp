// Command dialog data and workbench script lines read as bytes, into buffers of every size.

#include "fuzz/fuzz_support.h"
#include "hex/pairs.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::Input input(data, size);
    const std::size_t room = input.byte() * 5u;
    auto text = fuzzsupport::as_text(input.rest());

    std::vector<std::uint8_t> bytes(room);
    hex::ScanResult result = hex::scan_hex_bytes(text, bytes);
    fuzzsupport::check(result.count >= 0 && static_cast<std::size_t>(result.count) <= room,
                       "scan_hex_bytes writes only what the buffer holds");
    fuzzsupport::check(static_cast<std::size_t>(result.count) <= text.size() / 2, "a byte takes two characters");

    // With room to spare the same text reads to the same bytes, and a fit is never bad
    // only for lack of room.
    std::vector<std::uint8_t> roomy(text.size() / 2 + 1);
    hex::ScanResult all = hex::scan_hex_bytes(text, roomy);
    fuzzsupport::check(all.count >= result.count, "more room reads no fewer bytes");
    fuzzsupport::check(std::equal(bytes.begin(), bytes.begin() + result.count, roomy.begin()),
                       "more room reads the same bytes");
    if (!all.bad && static_cast<std::size_t>(all.count) <= room)
        fuzzsupport::check(!result.bad && result.count == all.count, "a text that fits reads whole");
    return 0;
}
