// BER-TLV as cards answer it: the reader, nested to any depth, and the text of what it read.

#include "fuzz/fuzz_support.h"
#include "iso7816/ber_tlv.h"
#include "iso7816/ber_tlv_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    auto elements = iso7816::parse_ber_tlv(bytes);
    if (!elements.ok()) {
        fuzzsupport::check(elements.failure().reason.rfind("at byte ", 0) == 0, "bad TLV is told where");
        return 0;
    }
    std::size_t previous = 0;
    for (const iso7816::TlvElement& element : elements.value()) {
        fuzzsupport::check(element.offset >= previous, "elements come in the order of the bytes");
        fuzzsupport::check(element.value.data() == data + element.offset + element.header_length,
                           "the value follows its header");
        fuzzsupport::check(element.offset + element.header_length + element.value.size() <= size,
                           "every value lies within the input");
        previous = element.offset;
    }
    fuzzsupport::check(iso7816::describe_tlv(elements.value()).size() == elements->size(), "one line per element");
    return 0;
}
