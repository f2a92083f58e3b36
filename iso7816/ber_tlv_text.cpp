#include "iso7816/ber_tlv_text.h"

#include "iso7816/tag_names.h"

#include <array>
#include <cstdio>

namespace iso7816 {
namespace {

constexpr std::uint8_t kFirstPrintable = 0x20;
constexpr std::uint8_t kLastPrintable = 0x7E;

std::string hex_byte(std::uint8_t byte) {
    std::array<char, 4> text{};
    std::snprintf(text.data(), text.size(), "%02X", byte);
    return text.data();
}

bool printable(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return false;
    for (std::uint8_t byte : bytes)
        if (byte < kFirstPrintable || byte > kLastPrintable) return false;
    return true;
}

}  // namespace

std::string tag_text(const TlvElement& element) {
    std::string text;
    for (std::size_t i = element.tag_length; i-- > 0;)
        text += hex_byte(static_cast<std::uint8_t>(element.tag >> (8 * i)));
    return text;
}

std::string describe_element(const TlvElement& element, std::optional<std::uint32_t> parent) {
    std::string text(element.depth * 2, ' ');
    text += tag_text(element);
    const std::string_view name = tag_name(element.tag, parent);
    if (!name.empty()) text += " (" + std::string(name) + ")";
    if (element.constructed()) return text + ", " + std::to_string(element.value.size()) + " bytes";
    text += ":";
    if (element.value.empty()) return text + " empty";
    for (std::uint8_t byte : element.value) text += " " + hex_byte(byte);
    if (printable(element.value)) text += " \"" + std::string(element.value.begin(), element.value.end()) + "\"";
    return text;
}

std::vector<std::optional<std::uint32_t>> parent_tags(const std::vector<TlvElement>& elements) {
    std::vector<std::optional<std::uint32_t>> parents;
    std::vector<std::uint32_t> open;  // the tags of the constructed elements around the current one
    for (const TlvElement& element : elements) {
        open.resize(element.depth);
        parents.push_back(open.empty() ? std::nullopt : std::optional<std::uint32_t>(open.back()));
        if (element.constructed()) open.push_back(element.tag);
    }
    return parents;
}

std::vector<std::string> describe_tlv(const std::vector<TlvElement>& elements) {
    std::vector<std::string> lines;
    const auto parents = parent_tags(elements);
    for (std::size_t i = 0; i < elements.size(); ++i) lines.push_back(describe_element(elements[i], parents[i]));
    return lines;
}

}  // namespace iso7816
