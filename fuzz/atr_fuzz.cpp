// ATRs as a reader or a user hands them over: the ATR reader, its text, and the historical
// bytes' compact-TLV objects read on their own.

#include "fuzz/fuzz_support.h"
#include "iso7816/atr.h"
#include "iso7816/atr_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    auto atr = iso7816::parse_atr(bytes);
    if (atr.ok()) {
        fuzzsupport::check(!atr->groups.empty(), "an ATR has group 1");
        fuzzsupport::check(atr->historical.size() == (atr->t0 & 0x0Fu), "T0 counts the historical bytes");
        fuzzsupport::check(!atr->tck_required() || atr->tck.has_value(), "a required TCK is there");
        fuzzsupport::check(!atr->protocols().empty(), "some protocol is offered");
        fuzzsupport::check(!iso7816::describe_atr(atr.value()).empty(), "an ATR is described");
    } else {
        fuzzsupport::check(atr.failure().reason.rfind("at byte ", 0) == 0, "a bad ATR is told where");
    }
    (void)iso7816::describe_historical_bytes(bytes);
    return 0;
}
