#pragma once
// Process-wide settings of the chart module. They hold for every figure the
// process draws afterwards; a value the host writes later wins.

#include <filesystem>
#include <string>
#include <vector>

namespace loopsense::chartview {

struct Settings {
  // The sans-serif family list; text of every figure is drawn with its first
  // family that is installed. Noto Sans CJK SC carries the Chinese glyphs.
  std::vector<std::string> font_sans_serif{"Noto Sans CJK SC"};
  // false: minus signs in tick labels are the plain hyphen-minus.
  bool axes_unicode_minus = false;
  // The font size (points) of legends, subplot titles and tick labels of the
  // stacked-line figure and the score charts, read at each use.
  int FONT_SIZE = 12;
  // Where show() writes the open figures, and how.
  std::filesystem::path output_dir = ".";
  bool svg = false;
  double dpi = 100.0;
};

Settings& settings();

}  // namespace loopsense::chartview
