// BER-TLV as cards answer it and as they are sent it: the tree reader, nested to any depth,
// the text of what it read, and the one-level reader the cards use, against the writer.

#include "fuzz/fuzz_support.h"
#include "iso7816/ber_tlv.h"
#include "iso7816/ber_tlv_reader.h"
#include "iso7816/ber_tlv_text.h"
#include "iso7816/ber_tlv_writer.h"

namespace {

void check_tree(std::span<const std::uint8_t> bytes) {
    auto elements = iso7816::parse_ber_tlv(bytes);
    if (!elements.ok()) {
        fuzzsupport::check(elements.failure().reason.rfind("at byte ", 0) == 0, "bad TLV is told where");
        return;
    }
    std::size_t previous = 0;
    for (const iso7816::TlvElement& element : elements.value()) {
        fuzzsupport::check(element.offset >= previous, "elements come in the order of the bytes");
        fuzzsupport::check(element.value.data() == bytes.data() + element.offset + element.header_length,
                           "the value follows its header");
        fuzzsupport::check(element.offset + element.header_length + element.value.size() <= bytes.size(),
                           "every value lies within the input");
        previous = element.offset;
    }
    fuzzsupport::check(iso7816::describe_tlv(elements.value()).size() == elements->size(), "one line per element");
}

void check_level(std::span<const std::uint8_t> bytes) {
    auto level = iso7816::read_tlv_level(bytes);
    if (!level.ok()) {
        fuzzsupport::check(level.failure().reason.rfind("at byte ", 0) == 0, "a bad level is told where");
        return;
    }
    std::size_t next = 0;
    for (const iso7816::TlvElement& element : level.value()) {
        fuzzsupport::check(element.offset == next, "a level's elements follow one another");
        next = element.offset + element.header_length + element.value.size();
        fuzzsupport::check(next <= bytes.size(), "every value lies within the input");
        const std::vector<std::uint8_t> written = iso7816::tlv(element.tag, element.value);
        auto again = iso7816::read_single_tlv(written);
        fuzzsupport::check(again.ok() && again->tag == element.tag && std::ranges::equal(again->value, element.value),
                           "what is written reads back");
    }
    fuzzsupport::check(next == bytes.size(), "the level ends where its last element does");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    check_tree(bytes);
    check_level(bytes);
    return 0;
}
