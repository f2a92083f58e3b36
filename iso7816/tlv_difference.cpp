#include "iso7816/tlv_difference.h"

#include "iso7816/ber_tlv.h"
#include "iso7816/ber_tlv_text.h"
#include "iso7816/tag_names.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace iso7816 {
namespace {

std::string hex_bytes(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (std::uint8_t byte : bytes) {
        std::array<char, 4> pair{};
        std::snprintf(pair.data(), pair.size(), "%02X", byte);
        text += (text.empty() ? "" : " ") + std::string(pair.data());
    }
    return text.empty() ? "nothing" : text;
}

std::string named(const TlvElement& element, std::optional<std::uint32_t> parent) {
    std::string text = tag_text(element);
    const std::string_view name = tag_name(element.tag, parent);
    if (!name.empty()) text += " (" + std::string(name) + ")";
    return text;
}

std::string at(const TlvElement& element) { return " at byte " + std::to_string(element.offset); }

}  // namespace

std::optional<std::string> first_tlv_difference(std::span<const std::uint8_t> expected,
                                                std::span<const std::uint8_t> received) {
    auto want = parse_ber_tlv(expected);
    auto got = parse_ber_tlv(received);
    if (!want || !got || want->empty() || got->empty()) return std::nullopt;
    const auto parents = parent_tags(want.value());
    const std::size_t common = std::min(want->size(), got->size());
    for (std::size_t i = 0; i < common; ++i) {
        const TlvElement& w = want.value()[i];
        const TlvElement& g = got.value()[i];
        if (w.tag != g.tag || w.depth != g.depth)
            return at(g).substr(1) + ": expected " + named(w, parents[i]) + " here, got tag " + tag_text(g);
        if (w.constructed()) continue;
        if (!std::equal(w.value.begin(), w.value.end(), g.value.begin(), g.value.end()))
            return named(w, parents[i]) + at(g) + ": expected " + hex_bytes(w.value) + ", got " + hex_bytes(g.value);
    }
    if (want->size() > common)
        return named(want.value()[common], parents[common]) + at(want.value()[common]) +
               " expected, but the reply's data ends before it";
    if (got->size() > common) return tag_text(got.value()[common]) + at(got.value()[common]) + " not expected";
    return std::nullopt;
}

}  // namespace iso7816
