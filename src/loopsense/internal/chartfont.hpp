#pragma once
// Width and ink of a line of text as the renderer will set it: glyph advances
// and outlines' bounds of the chart font family read with FreeType, so that
// layout can keep titles, legends and tick labels inside the figure and tell
// where two of them would actually overlap.

#include <string>
#include <string_view>

namespace loopsense::chartview {

// The advance width in pixels of one line of UTF-8 text at an em size of
// size_px, in the first installed family of the list (fontconfig's match).
// Without a usable font file the width is estimated (1 em for wide East Asian
// characters, 0.6 em otherwise).
double text_width_px(std::string_view utf8, double size_px, const std::string& family);

// Where the glyphs of one line put ink, in pixels: horizontally from the
// start of the line, vertically from the line's reference height, which the
// renderer puts half a capital's height above the baseline (positive down).
// All zero for a line without ink (empty, or blanks only).
struct TextInk {
  double left = 0, right = 0;   // from the start of the line
  double top = 0, bottom = 0;   // from the reference height, y down
  bool empty() const { return right <= left || bottom <= top; }
};
TextInk text_ink_px(std::string_view utf8, double size_px, const std::string& family);

// The code points of a UTF-8 text (an invalid byte counts as U+FFFD).
std::u32string decode_utf8(std::string_view utf8);

}  // namespace loopsense::chartview
