#pragma once
// One level of BER-TLV data objects (ISO 7816-4 5.2, ISO/IEC 8825-1) read in place: the
// elements that follow one another in a span, without looking inside any of them. The cards
// read their commands' data objects with it, and parse_ber_tlv builds its tree from it. A
// caller reads a value as a level of its own only where it knows the value is one: PIV's
// PIN and touch policies (AA, AB) are marked constructed, yet carry a bare byte.

#include "platform/result.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace iso7816 {

enum class TagClass { Universal, Application, ContextSpecific, Private };

struct TlvElement {
    std::uint32_t tag = 0;                // the tag's bytes as one number: 6F, 5F50, 5FC102, ...
    std::size_t tag_length = 1;           // bytes of the tag field (1 to 4)
    std::size_t offset = 0;               // of the tag's first byte in the input
    std::size_t header_length = 0;        // tag and length fields
    std::size_t depth = 0;                // 0 at the top level, one more inside each constructed element
    std::span<const std::uint8_t> value;  // points into the input

    [[nodiscard]] bool constructed() const;
    [[nodiscard]] TagClass tag_class() const;
    // The tag number within its class: the low 5 bits of a one-byte tag, the base-128 digits
    // of a longer one.
    [[nodiscard]] std::uint32_t tag_number() const;
};

// The widest tag and length fields a reader accepts.
struct TlvForm {
    std::size_t most_tag_bytes = 0;
    std::size_t most_length_bytes = 0;  // after the 8N byte that counts them
};

// What the cards' data objects use: tags of 1 to 3 bytes, lengths short or after 81, 82, 83.
inline constexpr TlvForm kCardTlvForm{3, 3};
// What the decoders read: tags of up to 4 bytes, lengths up to 84 and four bytes.
inline constexpr TlvForm kWidestTlvForm{4, 4};

// Where a level lies in the input its faults are told against.
struct TlvPlace {
    std::size_t offset = 0;       // of the level's first byte in the whole input
    bool inside_element = false;  // the level is the value of an element, said when a value overruns it
};

// Reads the elements of one level in order.
class TlvReader {
public:
    explicit TlvReader(std::span<const std::uint8_t> level, TlvForm form = kCardTlvForm, TlvPlace place = {});

    // True once the whole level is read, or once a read has failed.
    [[nodiscard]] bool done() const { return at_ == level_.size(); }

    // The next element (depth 0, offset counted as place says); only when !done(). Fails with
    // "at byte N: ...", N where the element starts: a tag or length field cut short, a tag or
    // length field wider than the form allows, an indefinite length (80), or a value running
    // past the level's end. Padding is not skipped: a stray 00 reads as a tag.
    platform::Result<TlvElement> next();

private:
    std::span<const std::uint8_t> level_;
    TlvForm form_;
    TlvPlace place_;
    std::size_t at_ = 0;
};

// Every element of one level; fails as TlvReader::next does.
platform::Result<std::vector<TlvElement>> read_tlv_level(std::span<const std::uint8_t> level,
                                                         TlvForm form = kCardTlvForm);

// The one element the bytes hold, with nothing after it; fails when they hold none or more.
platform::Result<TlvElement> read_single_tlv(std::span<const std::uint8_t> bytes, TlvForm form = kCardTlvForm);

// The first element with the tag; nullptr when there is none.
const TlvElement* find_tlv(std::span<const TlvElement> elements, std::uint32_t tag);

}  // namespace iso7816
