#include "loopsense/internal/chartrender.hpp"

#include <plplot/plplot.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "loopsense/internal/chartlayout.hpp"
#include "loopsense/core/errors.hpp"

namespace loopsense::chartview {

namespace {

// PLplot ends the process on a fatal error unless its exit handler does not
// return; ours turns the error into an exception.
int throw_on_exit(const char* message) { throw OSError(std::string("plotting failed: ") + message); }

struct Rgb {
  int r, g, b;
};

Rgb parse_hex(const std::string& hex) {
  const unsigned long v = std::strtoul(hex.c_str() + 1, nullptr, 16);
  return {static_cast<int>((v >> 16) & 0xff), static_cast<int>((v >> 8) & 0xff), static_cast<int>(v & 0xff)};
}

// Draws in figure pixels (origin top left) through PLplot's world
// coordinates (origin bottom left).
class Canvas {
 public:
  Canvas(double w, double h) : w_(w), h_(h) {}

  // Clips what follows to r (the whole page when r is the page).
  void clip_to(const Rect& r) const {
    plvpor(r.x / w_, r.right() / w_, 1 - r.bottom() / h_, 1 - r.y / h_);
    plwind(r.x, r.right(), h_ - r.bottom(), h_ - r.y);
  }
  void page() const { clip_to(Rect{0, 0, w_, h_}); }

  void color(const std::string& hex, double alpha = 1.0) const {
    const Rgb c = parse_hex(hex);
    plscol0a(1, c.r, c.g, c.b, alpha);
    plcol0(1);
  }

  void polyline(const PixelPath& p, double width) const {
    if (p.size() < 2) {
      if (p.size() == 1) dot(p[0].first, p[0].second, width / 2);
      return;
    }
    xs_.resize(p.size());
    ys_.resize(p.size());
    for (std::size_t i = 0; i < p.size(); ++i) {
      xs_[i] = p[i].first;
      ys_[i] = h_ - p[i].second;
    }
    plwidth(width);
    plline(static_cast<PLINT>(p.size()), xs_.data(), ys_.data());
  }

  void segment(double x0, double y0, double x1, double y1, double width) const {
    polyline(PixelPath{{x0, y0}, {x1, y1}}, width);
  }

  void fill(const PixelPath& p) const {
    if (p.size() < 3) return;
    xs_.resize(p.size());
    ys_.resize(p.size());
    for (std::size_t i = 0; i < p.size(); ++i) {
      xs_[i] = p[i].first;
      ys_[i] = h_ - p[i].second;
    }
    plfill(static_cast<PLINT>(p.size()), xs_.data(), ys_.data());
  }

  void rect(const Rect& r) const { fill(PixelPath{{r.x, r.y}, {r.right(), r.y}, {r.right(), r.bottom()}, {r.x, r.bottom()}}); }

  void frame(const Rect& r, double width) const {
    polyline(PixelPath{{r.x, r.y}, {r.right(), r.y}, {r.right(), r.bottom()}, {r.x, r.bottom()}, {r.x, r.y}}, width);
  }

  void dot(double x, double y, double radius) const {
    PixelPath p;
    for (int k = 0; k < 8; ++k)
      p.emplace_back(x + radius * std::cos(k * M_PI / 4), y + radius * std::sin(k * M_PI / 4));
    fill(p);
  }

  void text(const TextLine& t) const {
    if (t.text.empty()) return;
    std::string escaped;
    for (char c : t.text) {
      if (c == '#') escaped += '#';  // PLplot's escape character
      escaped += c;
    }
    // The cairo driver sets text at 96 pixels per inch of PLplot's height.
    plschr(t.size_px * 25.4 / 96.0, 1.0);
    plptex(t.x, h_ - t.y, 1.0, 0.0, 0.0, escaped.c_str());
  }

 private:
  double w_, h_;
  mutable std::vector<PLFLT> xs_, ys_;
};

void draw_axes(const Canvas& cv, const Axes& ax, const AxesLayout& al, const FigureLayout& fl) {
  cv.page();
  cv.color("#ffffff");
  cv.rect(al.box);

  cv.clip_to(al.box);
  if (ax.grid) {
    cv.color("#b0b0b0");
    for (const Tick& t : al.xticks) cv.segment(t.pos, al.box.y, t.pos, al.box.bottom(), fl.grid_width_px);
    for (const Tick& t : al.yticks) cv.segment(al.box.x, t.pos, al.box.right(), t.pos, fl.grid_width_px);
  }
  for (std::size_t b = 0; b < ax.bands.size(); ++b) {
    cv.color(ax.bands[b].facecolor, ax.bands[b].alpha);
    for (const PixelPath& poly : al.bands[b]) cv.fill(poly);
  }
  for (std::size_t l = 0; l < ax.lines.size(); ++l) {
    cv.color(ax.lines[l].color);
    for (const PixelPath& p : al.lines[l]) {
      if (ax.lines[l].fmt == ".") {
        for (const auto& [x, y] : p) cv.dot(x, y, fl.line_width_px);
      } else {
        cv.polyline(p, fl.line_width_px);
      }
    }
  }

  cv.page();
  cv.color("#000000");
  cv.frame(al.box, fl.spine_width_px);
  for (const Tick& t : al.xticks)
    cv.segment(t.pos, al.box.bottom(), t.pos, al.box.bottom() + fl.tick_length_px, fl.spine_width_px);
  for (const Tick& t : al.yticks) cv.segment(al.box.x - fl.tick_length_px, t.pos, al.box.x, t.pos, fl.spine_width_px);
  cv.color(al.tick_labelcolor);
  for (const Tick& t : al.xticks)
    if (t.label) cv.text(*t.label);
  for (const Tick& t : al.yticks)
    if (t.label) cv.text(*t.label);
  cv.color("#000000");
  for (const TextLine& t : al.title) cv.text(t);

  if (al.legend) {
    const LegendLayout& lg = *al.legend;
    cv.color("#ffffff", 0.8);
    cv.rect(lg.box);
    cv.color("#cccccc");
    cv.frame(lg.box, fl.spine_width_px);
    for (const LegendEntry& e : lg.entries) {
      const double x0 = lg.box.x + 0.4 * e.text.size_px;
      cv.color(e.color, e.alpha);
      if (e.band) {
        cv.rect(Rect{x0, e.text.y - 0.35 * e.text.size_px, lg.handle_px, 0.7 * e.text.size_px});
      } else if (e.fmt == ".") {
        cv.dot(x0 + lg.handle_px / 2, e.text.y, fl.line_width_px);
      } else {
        cv.segment(x0, e.text.y, x0 + lg.handle_px, e.text.y, fl.line_width_px);
      }
      cv.color("#000000");
      cv.text(e.text);
    }
  }
}

// The cairo SVG surface states its size in points; the figure's size is in
// pixels at the figure's resolution, as in the PNG.
void svg_size_in_pixels(const std::filesystem::path& file, double w, double h) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  std::string svg = buf.str();
  const std::string ws = std::to_string(static_cast<long>(w)), hs = std::to_string(static_cast<long>(h));
  const std::string from = "width=\"" + ws + "pt\" height=\"" + hs + "pt\"";
  const std::size_t at = svg.find(from);
  if (at == std::string::npos) return;
  svg.replace(at, from.size(), "width=\"" + ws + "\" height=\"" + hs + "\"");
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << svg;
  if (!out) throw OSError("cannot write '" + file.string() + "'");
}

}  // namespace

void render_figure(const Figure& fig, const std::filesystem::path& file, const Settings& settings) {
  const FigureLayout fl = layout_figure(fig, settings);
  if (fl.width_px < 1 || fl.height_px < 1) throw ValueError("the figure has no area to draw on");
  {
    // The cairo driver asks on the terminal for another name when it cannot
    // open the file; find out first.
    std::ofstream probe(file, std::ios::binary | std::ios::trunc);
    if (!probe) throw OSError("cannot write '" + file.string() + "': " + std::strerror(errno));
  }
  const std::string family = settings.font_sans_serif.empty() ? "sans" : settings.font_sans_serif.front();
  ::setenv("PLPLOT_FREETYPE_SANS_FAMILY", family.c_str(), 1);

  plsexit(throw_on_exit);
  PLINT stream = 0;
  plmkstrm(&stream);
  plsdev(settings.svg ? "svgcairo" : "pngcairo");
  plsfnam(file.c_str());
  plspage(settings.dpi, settings.dpi, static_cast<PLINT>(fl.width_px), static_cast<PLINT>(fl.height_px), 0, 0);
  const Rgb bg = parse_hex(fl.facecolor);
  plscolbg(bg.r, bg.g, bg.b);
  plinit();
  try {
    pladv(0);
    const Canvas cv(fl.width_px, fl.height_px);
    for (std::size_t i = 0; i < fig.axes.size(); ++i) draw_axes(cv, *fig.axes[i], fl.axes[i], fl);
  } catch (...) {
    plend1();
    throw;
  }
  plend1();
  if (settings.svg) svg_size_in_pixels(file, fl.width_px, fl.height_px);
}

}  // namespace loopsense::chartview
