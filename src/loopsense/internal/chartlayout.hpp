#pragma once
// Where everything of a figure goes, in pixels (origin top left, y down):
// axes boxes from the grids with room for titles and tick labels, view
// limits, ticks and their labels, title lines set smaller where a line is
// wider than the figure, tick labels whose ink would overlap another text's
// left out, legends at the least covered place, and the series reduced to a
// few points per pixel column.

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "loopsense/chartfigure.hpp"
#include "loopsense/chartsettings.hpp"
#include "loopsense/internal/chartfont.hpp"

namespace loopsense::chartview {

struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
  double right() const { return x + w; }
  double bottom() const { return y + h; }
  bool empty() const { return !(w > 0 && h > 0); }
  // Whether the two share an area; an empty rectangle meets nothing.
  bool intersects(const Rect& o) const {
    return !empty() && !o.empty() && x < o.right() && o.x < right() && y < o.bottom() && o.y < bottom();
  }
  bool contains(double px, double py) const { return px >= x && px <= right() && py >= y && py <= bottom(); }
};

// One line of text; (x, y) is its start at its reference height (half a
// capital's height above the baseline), size in pixels.
struct TextLine {
  std::string text;
  double x = 0, y = 0;
  double size_px = 0;
  double width_px = 0;
  TextInk ink;  // relative to (x, y)
  // Where the drawn glyphs are: the bounds of their outlines.
  Rect box() const {
    if (ink.empty()) return Rect{x, y, 0, 0};
    return Rect{x + ink.left, y + ink.top, ink.right - ink.left, ink.bottom - ink.top};
  }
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
  // pixels, reduced to at most four points per pixel column run. Lines,
  // points and bands are cut off a margin outside the box: the renderer holds
  // coordinates as integers, which points far off would overflow.
  std::vector<std::vector<PixelPath>> lines;
  // Per band: closed outlines in pixels.
  std::vector<std::vector<PixelPath>> bands;
  std::string tick_labelcolor;

  // Halved first, so that limits as far apart as -1e308 and 1e308 still have
  // a finite distance (halving is exact: the quotient is the same).
  double px(double x) const { return kept_finite(x, box.x + (0.5 * x - 0.5 * x0) / (0.5 * x1 - 0.5 * x0) * box.w); }
  double py(double y) const {
    return kept_finite(y, box.bottom() - (0.5 * y - 0.5 * y0) / (0.5 * y1 - 0.5 * y0) * box.h);
  }

 private:
  // A finite value so far beyond a fixed range that its pixel would lie past
  // the largest double is a point that far off, cut off at the box like any
  // other, not a gap as NaN and infinity are.
  static double kept_finite(double value, double pixel) {
    if (std::isinf(pixel) && std::isfinite(value)) return std::copysign(std::numeric_limits<double>::max(), pixel);
    return pixel;
  }
};

struct FigureLayout {
  double width_px = 0, height_px = 0;
  std::string facecolor;
  std::vector<AxesLayout> axes;
  double line_width_px = 0, grid_width_px = 0, spine_width_px = 0, tick_length_px = 0;
};

FigureLayout layout_figure(const Figure& fig, const Settings& settings);

// The view limits of data spanning [lo, hi]: a range without width (or of
// numbers too small to tell apart) widened first, then 5 % margins on both
// sides, kept within the finite numbers; (0, 1) without data.
std::pair<double, double> view_limits(double lo, double hi);
// The tick positions a nice-number locator gives for [lo, hi] with about
// nbins intervals (steps 1, 2, 2.5, 5, 10 times a power of ten): finite, and
// at most nbins + 2 of them, for any finite range.
std::vector<double> nice_ticks(double lo, double hi, int nbins);
// A tick value as text for ticks spaced by step; minus as "-" unless
// unicode_minus. Fixed-point, except for steps below 1e-12 and values of
// 1e15 or more, which are written with an exponent.
std::string tick_text(double value, double step, bool unicode_minus);

// Reduces a series to at most first, minimum, maximum and last point of each
// run of consecutive points in one pixel column (x_px already in pixels);
// NaN breaks the series into separate paths.
std::vector<PixelPath> reduce_to_columns(const std::vector<double>& x_px, const std::vector<double>& y_px);

// The closed outlines of a band between the edges y1 and y2 over x (all in
// pixels), one per stretch of finite samples. Each edge keeps per pixel
// column its first, last, lowest and highest point and the points on either
// side of the extremes, so that a step inside a column stays a step and the
// antialiased fill covers a short dip as much as the dip covers the column.
std::vector<PixelPath> band_outlines(const std::vector<double>& x_px, const std::vector<double>& y1_px,
                                     const std::vector<double>& y2_px);

}  // namespace loopsense::chartview
