#include "workbench/core/byte_decoding.h"

#include "hex/digits.h"
#include "iso7816/apdu.h"
#include "iso7816/apdu_text.h"
#include "iso7816/atr.h"
#include "iso7816/atr_text.h"
#include "iso7816/ber_tlv.h"
#include "iso7816/ber_tlv_text.h"

namespace workbench {
namespace {

constexpr std::size_t kStatusLength = 2;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The element's own text, without the indent describe_element gives it: the tree shows depth.
std::vector<DecodedLine> tlv_lines(const std::vector<iso7816::TlvElement>& elements) {
    std::vector<DecodedLine> lines;
    const auto parents = iso7816::parent_tags(elements);
    for (std::size_t i = 0; i < elements.size(); ++i) {
        std::string text = iso7816::describe_element(elements[i], parents[i]);
        text.erase(0, elements[i].depth * 2);
        lines.push_back({elements[i].depth, std::move(text)});
    }
    return lines;
}

std::vector<DecodedLine> flat(const std::vector<std::string>& texts) {
    std::vector<DecodedLine> lines;
    for (const std::string& text : texts) lines.push_back({0, text});
    return lines;
}

}  // namespace

std::vector<std::uint8_t> selected_bytes(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && is_space(text[at])) ++at;
        std::size_t end = at;
        while (end < text.size() && !is_space(text[end])) ++end;
        const std::string_view word = text.substr(at, end - at);
        if (word.size() == 2) {
            if (const auto byte = hex::read_byte(word[0], word[1])) bytes.push_back(*byte);
        }
        at = end;
    }
    return bytes;
}

std::vector<Decoding> decode_bytes(std::span<const std::uint8_t> bytes) {
    std::vector<Decoding> readings;
    if (bytes.empty()) return readings;
    if (auto elements = iso7816::parse_ber_tlv(bytes); elements && !elements->empty())
        readings.push_back({"BER-TLV", tlv_lines(elements.value())});
    if (auto apdu = iso7816::parse_apdu(bytes))
        readings.push_back({"Command APDU", flat(iso7816::describe_apdu(apdu.value()))});
    if (bytes.size() >= kStatusLength) {
        Decoding reply{"Reply", {}};
        const auto data = bytes.first(bytes.size() - kStatusLength);
        if (!data.empty()) {
            reply.lines.push_back({0, "data"});
            auto elements = iso7816::parse_ber_tlv(data);
            if (elements && !elements->empty()) {
                for (DecodedLine& line : tlv_lines(elements.value()))
                    reply.lines.push_back({line.depth + 1, line.text});
            }
        }
        // The status word's line, as cardtool and cardscript --explain give it.
        reply.lines.push_back({0, iso7816::describe_reply(bytes.last(kStatusLength)).back()});
        readings.push_back(std::move(reply));
    }
    if (auto atr = iso7816::parse_atr(bytes)) readings.push_back({"ATR", flat(iso7816::describe_atr(atr.value()))});
    return readings;
}

}  // namespace workbench
