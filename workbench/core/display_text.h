#pragma once
// How the log's bytes are shown: card data read in text format holds any byte, so the
// text a window shows must stand for every byte, not lose some as replacement marks.

#include <string>
#include <string_view>

namespace workbench {

// What a view shows for a byte that Windows-1252 leaves undefined (0x81, 0x8D, 0x8F,
// 0x90, 0x9D): WHITE SQUARE, a visible glyph that no Windows-1252 byte stands for. The
// C1 control with the byte's own number would be invisible.
inline constexpr char32_t kUndefinedByteGlyph = U'\u25A1';

// The bytes as UTF-8 text for display: each well-formed UTF-8 sequence (shortest form,
// no surrogate, at most U+10FFFF) is kept as it is; every other byte, one at a time, is
// replaced by its Windows-1252 character. The result is always valid UTF-8 and never
// holds U+FFFD unless the input spelt it.
std::string decode_for_display(std::string_view bytes);

}  // namespace workbench
