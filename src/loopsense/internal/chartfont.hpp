#pragma once
// Width of a line of text as the renderer will set it: glyph advances of the
// chart font family read with FreeType, so that layout can keep titles,
// legends and tick labels inside the figure.

#include <string>
#include <string_view>

namespace loopsense::chartview {

// The advance width in pixels of one line of UTF-8 text at an em size of
// size_px, in the first installed family of the list (fontconfig's match).
// Without a usable font file the width is estimated (1 em for wide East Asian
// characters, 0.6 em otherwise).
double text_width_px(std::string_view utf8, double size_px, const std::string& family);

// The code points of a UTF-8 text (an invalid byte counts as U+FFFD).
std::u32string decode_utf8(std::string_view utf8);

}  // namespace loopsense::chartview
