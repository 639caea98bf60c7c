#pragma once
// Where everything of a figure goes, in pixels (origin top left, y down):
// axes boxes from the grids with room for titles and tick labels, view
// limits, ticks and their labels, title lines set smaller where a line is
// wider than the figure, tick labels that would collide at a shared edge
// left out, legends at the least covered place, and the series reduced to a
// few points per pixel column.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "loopsense/chartfigure.hpp"
#include "loopsense/chartsettings.hpp"

namespace loopsense::chartview {

struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
  double right() const { return x + w; }
  double bottom() const { return y + h; }
  bool intersects(const Rect& o) const {
    return x < o.right() && o.x < right() && y < o.bottom() && o.y < bottom();
  }
  bool contains(double px, double py) const { return px >= x && px <= right() && py >= y && py <= bottom(); }
};

// One line of text; (x, y) is the middle of its left edge, size in pixels.
struct TextLine {
  std::string text;
  double x = 0, y = 0;
  double size_px = 0;
  double width_px = 0;
  Rect box() const { return Rect{x, y - 0.6 * size_px, width_px, 1.2 * size_px}; }
};

struct Tick {
  double value = 0;
  double pos = 0;  // pixel coordinate along the axis
  std::optional<TextLine> label;
};

struct LegendEntry {
  bool band = false;  // a filled patch, else a line sample
  std::string color;
  double alpha = 1.0;
  std::string fmt = "-";
  TextLine text;
};

struct LegendLayout {
  Rect box;
  std::vector<LegendEntry> entries;
  double handle_px = 0;
};

using PixelPath = std::vector<std::pair<double, double>>;

struct AxesLayout {
  Rect box;
  double x0 = 0, x1 = 1, y0 = 0, y1 = 1;  // view limits
  std::vector<Tick> xticks, yticks;
  std::vector<TextLine> title;
  std::optional<LegendLayout> legend;
  // Per line: its polylines (broken at NaN) or, for ".", its points, in
  // pixels, reduced to at most four points per pixel column run.
  std::vector<std::vector<PixelPath>> lines;
  // Per band: closed outlines in pixels.
  std::vector<std::vector<PixelPath>> bands;
  std::string tick_labelcolor;

  double px(double x) const { return box.x + (x - x0) / (x1 - x0) * box.w; }
  double py(double y) const { return box.bottom() - (y - y0) / (y1 - y0) * box.h; }
};

struct FigureLayout {
  double width_px = 0, height_px = 0;
  std::string facecolor;
  std::vector<AxesLayout> axes;
  double line_width_px = 0, grid_width_px = 0, spine_width_px = 0, tick_length_px = 0;
};

FigureLayout layout_figure(const Figure& fig, const Settings& settings);

// The tick positions a nice-number locator gives for [lo, hi] with about
// nbins intervals (steps 1, 2, 2.5, 5, 10 times a power of ten).
std::vector<double> nice_ticks(double lo, double hi, int nbins);
// A tick value as text for ticks spaced by step; minus as "-" unless
// unicode_minus.
std::string tick_text(double value, double step, bool unicode_minus);

// Reduces a series to at most first, minimum, maximum and last point of each
// run of consecutive points in one pixel column (x_px already in pixels);
// NaN breaks the series into separate paths.
std::vector<PixelPath> reduce_to_columns(const std::vector<double>& x_px, const std::vector<double>& y_px);

}  // namespace loopsense::chartview
