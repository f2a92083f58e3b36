// Console lines and script lines as the network reader reads them into APDU bytes, and
// the hex dump that shows bytes again, with buffers of every size.

#include "fuzz/fuzz_support.h"
#include "hex/dump.h"
#include "hex/pairs.h"

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::Input input(data, size);
    const std::size_t dump_room = input.byte() * 4u + input.byte() % 4u;
    auto payload = input.rest();

    // parse_hex_pairs reads a NUL-terminated text; its output gets exactly the room the
    // contract promises is enough, half the text's length.
    std::vector<char> text(payload.begin(), payload.end());
    text.push_back('\0');
    const std::size_t length = std::strlen(text.data());
    std::vector<std::uint8_t> out(length / 2);
    std::size_t count = hex::parse_hex_pairs(text.data(), out.data());
    fuzzsupport::check(count <= out.size(), "parse_hex_pairs stores at most half the text's length");

    // In place, as the prompt does it: the same bytes.
    std::vector<char> in_place = text;
    std::size_t in_place_count =
        hex::parse_hex_pairs(in_place.data(), reinterpret_cast<std::uint8_t*>(in_place.data()));
    fuzzsupport::check(in_place_count == count, "parse_hex_pairs in place counts the same");
    fuzzsupport::check(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(count),
                                  reinterpret_cast<const std::uint8_t*>(in_place.data())),
                       "parse_hex_pairs in place stores the same");

    // hex_dump of the raw payload into a text of any size.
    std::vector<char> dump(dump_room);
    std::size_t written = hex::hex_dump(payload, dump);
    if (dump.empty()) {
        fuzzsupport::check(written == 0, "hex_dump into no room writes nothing");
    } else {
        fuzzsupport::check(written < dump.size(), "hex_dump leaves room for its NUL");
        fuzzsupport::check(dump[written] == '\0', "hex_dump ends with a NUL");
        fuzzsupport::check(std::strlen(dump.data()) == written, "hex_dump counts what it wrote");
    }
    std::vector<char> full(hex::hex_dump_capacity(payload.size()));
    std::size_t all = hex::hex_dump(payload, full);
    fuzzsupport::check(all + 1 == full.size(), "hex_dump_capacity is exactly what a whole dump takes");
    fuzzsupport::check(
        written <= all && std::equal(dump.begin(), dump.begin() + static_cast<std::ptrdiff_t>(written), full.begin()),
        "a short dump is the start of the whole one");
    return 0;
}
