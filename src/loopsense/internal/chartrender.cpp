#include "loopsense/internal/chartrender.hpp"

#include <plplot/plplot.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "loopsense/internal/chartlayout.hpp"
#include "loopsense/internal/core/shared_library.hpp"
#include "loopsense/core/errors.hpp"

namespace loopsense::chartview {

namespace {

// PLplot ends the process on a fatal error unless its exit handler does not
// return; ours turns the error into an exception.
int throw_on_exit(const char* message) { throw OSError(std::string("plotting failed: ") + message); }

// PLplot, loaded with the first figure drawn: a process that draws none (an
// assessment without charts) does not load it, nor the libraries it brings.
// Its C functions are named c_pl... (plplot.h maps pl... to them), except
// plsexit.
struct Plplot {
  decltype(&::c_pladv) adv = nullptr;
  decltype(&::c_plcol0) col0 = nullptr;
  decltype(&::c_plend1) end1 = nullptr;
  decltype(&::c_plfill) fill = nullptr;
  decltype(&::c_plinit) init = nullptr;
  decltype(&::c_plline) line = nullptr;
  decltype(&::c_plmkstrm) mkstrm = nullptr;
  decltype(&::c_plptex) ptex = nullptr;
  decltype(&::c_plschr) schr = nullptr;
  decltype(&::c_plscol0a) scol0a = nullptr;
  decltype(&::c_plscolbg) scolbg = nullptr;
  decltype(&::c_plsdev) sdev = nullptr;
  decltype(&::plsexit) sexit = nullptr;
  decltype(&::plsfile) sfile = nullptr;
  decltype(&::c_plspage) spage = nullptr;
  decltype(&::c_plvpor) vpor = nullptr;
  decltype(&::c_plwidth) width = nullptr;
  decltype(&::c_plwind) wind = nullptr;
};

const Plplot& plplot() {
  // A failed load throws, and the next figure tries again.
  static const Plplot loaded = [] {
    // Global, as when it was linked: the device drivers PLplot loads itself
    // bind to its symbols whether or not they name it as a library they
    // need (Debian's do).
    const SharedLibrary lib(LOOPSENSE_PLPLOT_SONAME, "PLplot", true);
    Plplot pl;
    lib.find(pl.adv, "c_pladv");
    lib.find(pl.col0, "c_plcol0");
    lib.find(pl.end1, "c_plend1");
    lib.find(pl.fill, "c_plfill");
    lib.find(pl.init, "c_plinit");
    lib.find(pl.line, "c_plline");
    lib.find(pl.mkstrm, "c_plmkstrm");
    lib.find(pl.ptex, "c_plptex");
    lib.find(pl.schr, "c_plschr");
    lib.find(pl.scol0a, "c_plscol0a");
    lib.find(pl.scolbg, "c_plscolbg");
    lib.find(pl.sdev, "c_plsdev");
    lib.find(pl.sexit, "plsexit");
    lib.find(pl.sfile, "plsfile");
    lib.find(pl.spage, "c_plspage");
    lib.find(pl.vpor, "c_plvpor");
    lib.find(pl.width, "c_plwidth");
    lib.find(pl.wind, "c_plwind");
    return pl;
  }();
  return loaded;
}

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
  Canvas(const Plplot& pl, double w, double h) : pl_(pl), w_(w), h_(h) {}

  // Clips what follows to r (the whole page when r is the page).
  void clip_to(const Rect& r) const {
    pl_.vpor(r.x / w_, r.right() / w_, 1 - r.bottom() / h_, 1 - r.y / h_);
    pl_.wind(r.x, r.right(), h_ - r.bottom(), h_ - r.y);
  }
  void page() const { clip_to(Rect{0, 0, w_, h_}); }

  void color(const std::string& hex, double alpha = 1.0) const {
    const Rgb c = parse_hex(hex);
    pl_.scol0a(1, c.r, c.g, c.b, alpha);
    pl_.col0(1);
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
    pl_.width(width);
    pl_.line(static_cast<PLINT>(p.size()), xs_.data(), ys_.data());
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
    pl_.fill(static_cast<PLINT>(p.size()), xs_.data(), ys_.data());
  }

  // A fill that covers exactly the outline, antialiased. PLplot's cairo
  // driver strokes the outline of every filled polygon with the current line
  // width (a width of zero counts as one pixel) to close seams between
  // neighbouring polygons; that widens a band by half a line on each side and
  // doubles its colour along the edges, which fills a dip narrower than a
  // line. A thousandth of a pixel strokes nothing that shows.
  void fill_exact(const PixelPath& p) const {
    pl_.width(1e-3);
    fill(p);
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
    pl_.schr(t.size_px * 25.4 / 96.0, 1.0);
    pl_.ptex(t.x, h_ - t.y, 1.0, 0.0, 0.0, escaped.c_str());
  }

 private:
  const Plplot& pl_;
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
    for (const PixelPath& poly : al.bands[b]) cv.fill_exact(poly);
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
void svg_size_in_pixels(std::string& svg, double w, double h) {
  const std::string ws = std::to_string(static_cast<long>(w)), hs = std::to_string(static_cast<long>(h));
  const std::string from = "width=\"" + ws + "pt\" height=\"" + hs + "pt\"";
  const std::size_t at = svg.find(from);
  if (at == std::string::npos) return;
  svg.replace(at, from.size(), "width=\"" + ws + "\" height=\"" + hs + "\"");
}

// The stream PLplot writes the drawing to: it keeps the bytes in memory, so
// that the file is written only once the drawing is whole, and through the
// one writer that sees every write error and cleans up after a signal.
// PLplot closes the stream when it ends a drawing it began.
class MemoryStream {
 public:
  MemoryStream() {
    cookie_io_functions_t io{};
    io.write = &MemoryStream::write;
    io.close = &MemoryStream::close;
    file_ = ::fopencookie(this, "w", io);
    if (file_ == nullptr) throw OSError(std::string("cannot open a stream to draw into: ") + std::strerror(errno));
  }
  ~MemoryStream() {
    if (!closed_) std::fclose(file_);
  }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;

  FILE* file() const { return file_; }

  // Everything written, the stream closed.
  std::string take() {
    if (!closed_) std::fclose(file_);
    if (lost_) throw std::bad_alloc();
    return std::move(bytes_);
  }

 private:
  static ssize_t write(void* self, const char* data, std::size_t n) {
    auto* stream = static_cast<MemoryStream*>(self);
    try {
      stream->bytes_.append(data, n);
    } catch (const std::bad_alloc&) {
      stream->lost_ = true;
      errno = ENOMEM;
      return -1;
    }
    return static_cast<ssize_t>(n);
  }
  static int close(void* self) {
    static_cast<MemoryStream*>(self)->closed_ = true;
    return 0;
  }

  FILE* file_ = nullptr;
  std::string bytes_;
  bool closed_ = false;
  bool lost_ = false;
};

// The CRC of PNG chunks (ISO 3309, as zlib's crc32).
uint32_t png_crc(const std::string& bytes) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void put_u32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// The cairo PNG surface records no resolution; a pHYs chunk after the header
// states the figure's dots per inch as pixels per metre.
void png_resolution(std::string& png, double dpi) {
  // The signature (8 bytes) and the header chunk (length, type, 13 bytes, CRC).
  constexpr std::size_t kHeaderEnd = 8 + 4 + 4 + 13 + 4;
  if (png.size() < kHeaderEnd || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || png.compare(12, 4, "IHDR") != 0)
    throw OSError("the drawn figure is not a PNG file");
  const auto per_metre = static_cast<uint32_t>(std::lround(dpi / 0.0254));
  std::string body = "pHYs";
  put_u32(body, per_metre);
  put_u32(body, per_metre);
  body += '\x01';  // the unit is the metre
  std::string chunk;
  put_u32(chunk, 9);
  chunk += body;
  put_u32(chunk, png_crc(body));
  png.insert(kHeaderEnd, chunk);
}

// PLplot's cairo driver takes the sans-serif family from its environment
// variable each time a figure is begun. Setting the environment races with
// any thread of the host that reads it, so the variable is set once, with the
// first figure, and again only when the host has changed the family since.
void choose_font_family(const std::string& family) {
  static std::mutex mutex;
  static std::string chosen;
  static bool set = false;
  const std::lock_guard lock(mutex);
  if (set && chosen == family) return;
  ::setenv("PLPLOT_FREETYPE_SANS_FAMILY", family.c_str(), 1);
  chosen = family;
  set = true;
}

}  // namespace

std::string render_figure(const Figure& fig, const Settings& settings) {
  const FigureLayout fl = layout_figure(fig, settings);
  if (fl.width_px < 1 || fl.height_px < 1) throw ValueError("the figure has no area to draw on");
  const Plplot& pl = plplot();
  choose_font_family(settings.font_sans_serif.empty() ? "sans" : settings.font_sans_serif.front());

  MemoryStream out;
  pl.sexit(throw_on_exit);
  PLINT stream = 0;
  pl.mkstrm(&stream);
  pl.sdev(settings.svg ? "svgcairo" : "pngcairo");
  pl.sfile(out.file());
  pl.spage(settings.dpi, settings.dpi, static_cast<PLINT>(fl.width_px), static_cast<PLINT>(fl.height_px), 0, 0);
  const Rgb bg = parse_hex(fl.facecolor);
  pl.scolbg(bg.r, bg.g, bg.b);
  try {
    pl.init();
    pl.adv(0);
    const Canvas cv(pl, fl.width_px, fl.height_px);
    for (std::size_t i = 0; i < fig.axes.size(); ++i) draw_axes(cv, *fig.axes[i], fl.axes[i], fl);
  } catch (...) {
    pl.end1();
    throw;
  }
  pl.end1();
  std::string bytes = out.take();
  if (settings.svg) {
    svg_size_in_pixels(bytes, fl.width_px, fl.height_px);
  } else {
    png_resolution(bytes, settings.dpi);
  }
  return bytes;
}

}  // namespace loopsense::chartview
