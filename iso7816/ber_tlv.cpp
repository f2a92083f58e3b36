#include "iso7816/ber_tlv.h"

namespace iso7816 {

platform::Result<std::vector<TlvElement>> parse_ber_tlv(std::span<const std::uint8_t> bytes) {
    std::vector<TlvElement> elements;
    // The levels being read, innermost last: the top one, then each open constructed element.
    std::vector<TlvReader> levels;
    levels.emplace_back(bytes, kWidestTlvForm);
    while (!levels.empty()) {
        if (levels.back().done()) {
            levels.pop_back();
            continue;
        }
        auto element = levels.back().next();
        if (!element) return element.failure();
        element->depth = levels.size() - 1;
        elements.push_back(element.value());
        if (element->constructed()) {
            const TlvPlace inside{element->offset + element->header_length, true};
            levels.emplace_back(element->value, kWidestTlvForm, inside);
        }
    }
    return elements;
}

}  // namespace iso7816
