#include "loopsense/internal/chartlayout.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <set>

#include "loopsense/internal/chartfont.hpp"

namespace loopsense::chartview {

namespace {

constexpr double kDefaultTitlePt = 12.0;  // titles without a size of their own
constexpr double kDefaultTickPt = 10.0;   // tick labels and legends likewise
constexpr double kLineSpacing = 1.25;     // line height in em
constexpr double kMargin = 0.05;          // data margin of the view limits

struct Metrics {
  double scale;  // pixels per point
  std::string family;
  double pt(double points) const { return points * scale; }
  double width(const std::string& text, double size_px) const { return text_width_px(text, size_px, family); }
  TextLine line(std::string text, double size_px) const {
    TextLine t;
    t.width_px = width(text, size_px);
    t.ink = text_ink_px(text, size_px, family);
    t.text = std::move(text);
    t.size_px = size_px;
    return t;
  }
};

// Where an axes sits in the figure's top-level grid, and whether it touches
// the edges of its top-level cell range.
struct Placement {
  int r0, r1, c0, c1;
  bool top, bottom, left, right;
  const GridSpec* root;
};

Placement place(const SubplotSpec& spec) {
  Placement p{0, 0, 0, 0, true, true, true, true, nullptr};
  const SubplotSpec* s = &spec;
  while (s->grid->parent) {
    p.top = p.top && s->row0 == 0;
    p.bottom = p.bottom && s->row1 == s->grid->nrows;
    p.left = p.left && s->col0 == 0;
    p.right = p.right && s->col1 == s->grid->ncols;
    s = &*s->grid->parent;
  }
  p.r0 = s->row0;
  p.r1 = s->row1;
  p.c0 = s->col0;
  p.c1 = s->col1;
  p.root = s->grid.get();
  return p;
}

struct RootGeometry {
  std::vector<double> row_top, col_left;
  double row_h = 0, col_w = 0;
};

// The rows [row0, row1) x columns [col0, col1) of a grid inside rect, with
// the grid's vertical spacing between rows (and the same share between
// columns).
Rect sub_rect(const Rect& rect, const GridSpec& g, const SubplotSpec& s) {
  const double rh = rect.h / (g.nrows + g.hspace * (g.nrows - 1));
  const double cw = rect.w / (g.ncols + 0.2 * (g.ncols - 1));
  Rect r;
  r.y = rect.y + s.row0 * rh * (1 + g.hspace);
  r.h = (s.row1 - s.row0) * rh + (s.row1 - s.row0 - 1) * rh * g.hspace;
  r.x = rect.x + s.col0 * cw * 1.2;
  r.w = (s.col1 - s.col0) * cw + (s.col1 - s.col0 - 1) * cw * 0.2;
  return r;
}

Rect rect_of(const SubplotSpec& s, const RootGeometry& geo) {
  if (!s.grid->parent) {
    Rect r;
    r.y = geo.row_top[static_cast<std::size_t>(s.row0)];
    r.h = geo.row_top[static_cast<std::size_t>(s.row1 - 1)] + geo.row_h - r.y;
    r.x = geo.col_left[static_cast<std::size_t>(s.col0)];
    r.w = geo.col_left[static_cast<std::size_t>(s.col1 - 1)] + geo.col_w - r.x;
    return r;
  }
  return sub_rect(rect_of(*s.grid->parent, geo), *s.grid, s);
}

void extend(double& lo, double& hi, double v) {
  if (!std::isfinite(v)) return;
  lo = std::min(lo, v);
  hi = std::max(hi, v);
}

double step_of(const std::vector<double>& ticks) { return ticks.size() >= 2 ? ticks[1] - ticks[0] : 1.0; }

std::vector<TextLine> title_lines(const Axes& ax, const Metrics& m, double figure_w, double pad) {
  std::vector<TextLine> lines;
  if (ax.title.empty()) return lines;
  const double size = m.pt(ax.title_fontsize.value_or(kDefaultTitlePt));
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = ax.title.find('\n', start);
    TextLine t = m.line(ax.title.substr(start, nl == std::string::npos ? std::string::npos : nl - start), size);
    // A line wider than the figure is set smaller until it fits.
    const double avail = figure_w - 2 * pad;
    if (t.width_px > avail) t = m.line(t.text, size * avail / t.width_px * 0.98);
    lines.push_back(std::move(t));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

double block_height(const std::vector<TextLine>& lines) {
  double h = 0;
  for (const TextLine& t : lines) h += kLineSpacing * t.size_px;
  return h;
}

}  // namespace

std::pair<double, double> view_limits(double lo, double hi) {
  if (!(lo <= hi)) return {0.0, 1.0};
  // Numbers this small have too few bits to be told apart on an axis.
  constexpr double kIndistinct = 1e21 * std::numeric_limits<double>::min();
  const double largest = std::max(std::abs(lo), std::abs(hi));
  if (largest < kIndistinct) {
    lo = -0.05;
    hi = 0.05;
  } else if (hi - lo <= 1e-12 * std::max(1.0, largest)) {
    lo -= 0.05 * std::abs(lo);
    hi += 0.05 * std::abs(hi);
  }
  // The margin from the two ends apart: their difference may not be finite.
  const double margin = kMargin * hi - kMargin * lo;
  constexpr double kMax = std::numeric_limits<double>::max();
  return {std::max(lo - margin, -kMax), std::min(hi + margin, kMax)};
}

std::vector<double> nice_ticks(double lo, double hi, int nbins) {
  std::vector<double> ticks;
  if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi)) return ticks;
  nbins = std::max(1, nbins);
  double raw = (hi - lo) / nbins;
  if (std::isinf(raw)) raw = hi / nbins - lo / nbins;
  // Where a power of ten near the step is no longer a normal finite double,
  // the ticks are found on the range scaled by 1e300 and scaled back.
  if (!(raw >= 1e-290 && raw <= 1e290)) {
    // Scaled back, ticks closer than the smallest numbers fall together.
    const double scale = raw < 1e-290 ? 1e300 : 1e-300;
    for (double t : nice_ticks(lo * scale, hi * scale, nbins))
      if (std::isfinite(t / scale) && (ticks.empty() || t / scale > ticks.back())) ticks.push_back(t / scale);
    return ticks;
  }
  const double e = std::floor(std::log10(raw));
  const double scale = std::pow(10.0, e);
  double mult = 10;
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
    if (m * scale >= raw * (1 - 1e-9)) {
      mult = m;
      break;
    }
  }
  const double step = mult * scale;
  // k * mult is exact; one scaling by a power of ten gives the nearest double
  // to the decimal tick (0.95, not 0.9500000000000001).
  const double power = std::pow(10.0, std::abs(e));
  auto tick = [&](double k) { return e >= 0 ? k * mult * power : k * mult / power; };
  // At most nbins + 1 steps fit in the range; the bound keeps the loop finite
  // whatever rounding does.
  const auto most = static_cast<std::size_t>(nbins) + 2;
  for (double k = std::ceil(lo / step - 1e-9); ticks.size() < most && tick(k) <= hi + step * 1e-9; k += 1)
    ticks.push_back(tick(k));
  return ticks;
}

std::string tick_text(double value, double step, bool unicode_minus) {
  const double e = std::floor(std::log10(step) + 1e-12);
  const double mantissa = step / std::pow(10.0, e);
  const int extra = std::abs(mantissa - 2.5) < 1e-6 ? 1 : 0;
  char buf[64];
  if (e < -12 || std::abs(value) >= 1e15) {
    // As many significant digits as the step needs, with an exponent.
    const double magnitude = value == 0 ? e : std::floor(std::log10(std::abs(value)));
    const int digits = std::clamp(static_cast<int>(magnitude - e) + 1 + extra, 1, 17);
    std::snprintf(buf, sizeof buf, "%.*g", digits, value);
  } else {
    const int decimals = std::min(static_cast<int>(std::max(0.0, -e + extra)), 12);
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  }
  std::string s = buf;
  if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  if (unicode_minus && s[0] == '-') s.replace(0, 1, "\u2212");
  return s;
}

namespace {

// Appends the points of [b, e) (all finite) that the column reduction keeps;
// with steps also the neighbours of each column's extremes.
void reduce_stretch(const std::vector<double>& xs, const std::vector<double>& ys, std::size_t b, std::size_t e,
                    bool steps, PixelPath& out) {
  for (std::size_t a = b; a < e;) {
    const double column = std::floor(xs[a]);
    std::size_t z = a + 1, lo = a, hi = a;
    for (; z < e && std::floor(xs[z]) == column; ++z) {
      if (ys[z] < ys[lo]) lo = z;
      if (ys[z] > ys[hi]) hi = z;
    }
    std::size_t keep[8] = {a, lo, hi, z - 1};
    std::size_t n = 4;
    if (steps) {
      for (std::size_t k : {lo, hi}) {
        if (k > a) keep[n++] = k - 1;
        if (k + 1 < z) keep[n++] = k + 1;
      }
    }
    // In sample order (an insertion sort of at most eight).
    for (std::size_t k = 1; k < n; ++k)
      for (std::size_t j = k; j > 0 && keep[j] < keep[j - 1]; --j) std::swap(keep[j], keep[j - 1]);
    for (std::size_t k = 0; k < n; ++k)
      if (k == 0 || keep[k] != keep[k - 1]) out.emplace_back(xs[keep[k]], ys[keep[k]]);
    a = z;
  }
}

// The stretches [b, e) where every series is finite.
template <typename Fn>
void finite_stretches(std::size_t n, const std::vector<const std::vector<double>*>& series, Fn fn) {
  auto finite = [&](std::size_t i) {
    return std::all_of(series.begin(), series.end(), [i](const auto* s) { return std::isfinite((*s)[i]); });
  };
  for (std::size_t i = 0; i < n;) {
    if (!finite(i)) {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < n && finite(j)) ++j;
    fn(i, j);
    i = j;
  }
}

}  // namespace

std::vector<PixelPath> reduce_to_columns(const std::vector<double>& xs, const std::vector<double>& ys) {
  std::vector<PixelPath> paths;
  finite_stretches(xs.size(), {&xs, &ys}, [&](std::size_t b, std::size_t e) {
    PixelPath path;
    reduce_stretch(xs, ys, b, e, false, path);
    paths.push_back(std::move(path));
  });
  return paths;
}

std::vector<PixelPath> band_outlines(const std::vector<double>& xs, const std::vector<double>& y1,
                                     const std::vector<double>& y2) {
  std::vector<PixelPath> outlines;
  finite_stretches(xs.size(), {&xs, &y1, &y2}, [&](std::size_t b, std::size_t e) {
    PixelPath poly, lower;
    reduce_stretch(xs, y2, b, e, true, poly);
    reduce_stretch(xs, y1, b, e, true, lower);
    poly.insert(poly.end(), lower.rbegin(), lower.rend());
    outlines.push_back(std::move(poly));
  });
  return outlines;
}

namespace {

using Point = std::pair<double, double>;

bool all_inside(const PixelPath& path, const Rect& r) {
  return std::all_of(path.begin(), path.end(), [&](const Point& p) { return r.contains(p.first, p.second); });
}

// Where the segment a -> b meets the line x = at (vertical) or y = at, a
// crossing it has. By halves, so that the differences of any two finite
// coordinates stay finite; the crossing lies on the line exactly.
Point cut_at(const Point& a, const Point& b, bool vertical, double at) {
  const double from = vertical ? a.first : a.second, to = vertical ? b.first : b.second;
  const double t = (0.5 * at - 0.5 * from) / (0.5 * to - 0.5 * from);
  Point p{2 * (0.5 * a.first + t * (0.5 * b.first - 0.5 * a.first)),
          2 * (0.5 * a.second + t * (0.5 * b.second - 0.5 * a.second))};
  (vertical ? p.first : p.second) = at;
  return p;
}

// The sides of r a point lies beyond: 1 left, 2 right, 4 above, 8 below.
int outside_of(const Rect& r, const Point& p) {
  return (p.first < r.x ? 1 : p.first > r.right() ? 2 : 0) | (p.second < r.y ? 4 : p.second > r.bottom() ? 8 : 0);
}

// Cuts the segment a -> b to r (Cohen-Sutherland): each end outside is moved
// along the segment onto the edge it lies beyond, one edge at a time, each
// crossing found from what is left of the segment. (Along a segment some
// 1e16 times longer than r, from 1e308 to -1e308 say, the parameters of its
// two crossings are one and the same double.) False when the segment misses
// r; an end inside keeps its value.
bool clip_segment(const Rect& r, Point& a, Point& b) {
  int ca = outside_of(r, a), cb = outside_of(r, b);
  // Two moves an end, and a few more where rounding puts a crossing just
  // outside a corner: a segment that grazes the corner has nothing inside.
  for (int moves = 0; moves < 8; ++moves) {
    if ((ca | cb) == 0) return true;
    if ((ca & cb) != 0) return false;
    Point& end = ca != 0 ? a : b;
    const Point& other = ca != 0 ? b : a;
    int& code = ca != 0 ? ca : cb;
    if ((code & 12) != 0) {
      end = cut_at(end, other, false, (code & 4) != 0 ? r.y : r.bottom());
    } else {
      end = cut_at(end, other, true, (code & 1) != 0 ? r.x : r.right());
    }
    code = outside_of(r, end);
  }
  return false;
}

// Polylines cut where they cross the edge of r: a line that leaves r and
// comes back becomes two, each ending on the edge at the crossing, so that
// within r it runs exactly as before. Points inside r keep their values.
std::vector<PixelPath> clip_polylines(std::vector<PixelPath> paths, const Rect& r) {
  std::vector<PixelPath> out;
  for (PixelPath& path : paths) {
    if (all_inside(path, r)) {
      out.push_back(std::move(path));
      continue;
    }
    PixelPath piece;
    auto flush = [&] {
      if (!piece.empty()) out.push_back(std::move(piece));
      piece.clear();
    };
    for (std::size_t i = 1; i < path.size(); ++i) {
      Point a = path[i - 1], b = path[i];
      if (!clip_segment(r, a, b)) {
        flush();
        continue;
      }
      // A piece goes on only from a point inside, which stayed where it was.
      if (piece.empty()) piece.push_back(a);
      piece.push_back(b);
      if (b != path[i]) flush();
    }
    flush();
  }
  return out;
}

// A closed outline cut to r (Sutherland-Hodgman, edge by edge): where it
// leaves r it runs along r's edge instead, so that a band beyond r fills r
// up to that edge.
PixelPath clip_polygon(PixelPath poly, const Rect& r) {
  struct Edge {
    bool vertical;  // an edge of constant x
    double at;
    bool keep_below;  // keeps the coordinate <= at, else >= at
  };
  const Edge edges[] = {{true, r.x, false}, {true, r.right(), true}, {false, r.y, false}, {false, r.bottom(), true}};
  for (const Edge& e : edges) {
    auto inside = [&](const Point& p) {
      const double c = e.vertical ? p.first : p.second;
      return e.keep_below ? c <= e.at : c >= e.at;
    };
    const PixelPath in = std::move(poly);
    poly.clear();
    for (std::size_t k = 0; k < in.size(); ++k) {
      const Point& prev = in[(k + in.size() - 1) % in.size()];
      const Point& cur = in[k];
      if (inside(cur) != inside(prev)) poly.push_back(cut_at(prev, cur, e.vertical, e.at));
      if (inside(cur)) poly.push_back(cur);
    }
  }
  return poly;
}

std::vector<PixelPath> clip_polygons(std::vector<PixelPath> polys, const Rect& r) {
  std::vector<PixelPath> out;
  for (PixelPath& poly : polys) {
    if (!all_inside(poly, r)) poly = clip_polygon(std::move(poly), r);
    if (poly.size() >= 3) out.push_back(std::move(poly));
  }
  return out;
}

std::vector<PixelPath> marker_points(const std::vector<double>& xs, const std::vector<double>& ys) {
  PixelPath pts;
  std::set<std::pair<long, long>> seen;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (!std::isfinite(xs[i]) || !std::isfinite(ys[i])) continue;
    if (seen.insert({std::lround(xs[i]), std::lround(ys[i])}).second) pts.emplace_back(xs[i], ys[i]);
  }
  return {pts};
}

bool segment_hits(const Rect& r, std::pair<double, double> a, std::pair<double, double> b) {
  // Sampled along the segment: enough to tell a crossing of a legend box.
  for (int k = 0; k <= 4; ++k) {
    const double t = k / 4.0;
    if (r.contains(a.first + t * (b.first - a.first), a.second + t * (b.second - a.second))) return true;
  }
  return false;
}

double badness(const AxesLayout& al, const Rect& box) {
  double bad = 0;
  for (const auto& paths : al.lines)
    for (const PixelPath& p : paths)
      for (std::size_t i = 0; i < p.size(); ++i) {
        if (box.contains(p[i].first, p[i].second)) bad += 1;
        if (i > 0 && segment_hits(box, p[i - 1], p[i])) bad += 1;
      }
  // A band counts by the pixel columns of the box that it reaches into.
  for (const auto& outlines : al.bands)
    for (const PixelPath& poly : outlines)
      for (const auto& [x, y] : poly)
        if (x >= box.x && x <= box.right() && y < box.bottom()) bad += 1;
  return bad;
}

std::optional<LegendLayout> legend_layout(const Axes& ax, const AxesLayout& al, const Metrics& m) {
  if (!ax.legend) return std::nullopt;
  const double size = m.pt(ax.legend->fontsize.value_or(kDefaultTickPt));
  LegendLayout lg;
  lg.handle_px = 2.0 * size;
  double text_w = 0;
  auto add = [&](bool band, const std::string& color, double alpha, const std::string& fmt, const std::string& label) {
    if (label.starts_with('_')) return;
    LegendEntry e{band, color, alpha, fmt, m.line(label, size)};
    text_w = std::max(text_w, e.text.width_px);
    lg.entries.push_back(std::move(e));
  };
  for (const Line& l : ax.lines) add(false, l.color, 1.0, l.fmt, l.label);
  for (const Band& b : ax.bands) add(true, b.facecolor, b.alpha, "-", b.label);
  if (lg.entries.empty()) return std::nullopt;
  const double pad = 0.4 * size, row = 1.2 * size, gap = 0.3 * size;
  const auto n = static_cast<double>(lg.entries.size());
  const double w = 2 * pad + lg.handle_px + 0.8 * size + text_w;
  const double h = 2 * pad + n * row + (n - 1) * gap;
  const double inset = 0.5 * size;
  const Rect& a = al.box;
  const double left = a.x + inset, right = a.right() - inset - w, cx = a.x + (a.w - w) / 2;
  const double top = a.y + inset, bottom = a.bottom() - inset - h, cy = a.y + (a.h - h) / 2;
  // The library's order of places: upper right, upper left, lower left, lower
  // right, right, center left, center right, lower center, upper center, center.
  const std::pair<double, double> places[] = {{right, top},   {left, top},   {left, bottom}, {right, bottom},
                                              {right, cy},    {left, cy},    {right, cy},    {cx, bottom},
                                              {cx, top},      {cx, cy}};
  double best = std::numeric_limits<double>::infinity();
  for (const auto& [x, y] : places) {
    const Rect box{x, y, w, h};
    const double bad = badness(al, box);
    if (bad < best) {
      best = bad;
      lg.box = box;
    }
  }
  for (std::size_t i = 0; i < lg.entries.size(); ++i) {
    TextLine& t = lg.entries[i].text;
    t.x = lg.box.x + pad + lg.handle_px + 0.8 * size;
    t.y = lg.box.y + pad + static_cast<double>(i) * (row + gap) + row / 2;
  }
  return lg;
}

}  // namespace

FigureLayout layout_figure(const Figure& fig, const Settings& settings) {
  const Metrics m{settings.dpi / 72.0,
                  settings.font_sans_serif.empty() ? std::string("sans") : settings.font_sans_serif.front()};
  FigureLayout fl;
  fl.width_px = std::round(fig.width_in * settings.dpi);
  fl.height_px = std::round(fig.height_in * settings.dpi);
  fl.facecolor = fig.facecolor;
  fl.line_width_px = m.pt(1.5);
  fl.grid_width_px = m.pt(0.8);
  fl.spine_width_px = m.pt(0.8);
  fl.tick_length_px = m.pt(3.5);
  const double pad = m.pt(6.0);
  const double tick_room = fl.tick_length_px + m.pt(3.5);
  const std::size_t n = fig.axes.size();
  fl.axes.resize(n);
  if (n == 0) return fl;

  // View limits: data plus margins, shared x limits over each sharing group.
  std::vector<std::pair<double, double>> xdata(n, {INFINITY, -INFINITY}), ydata(n, {INFINITY, -INFINITY});
  for (std::size_t i = 0; i < n; ++i) {
    const Axes& ax = *fig.axes[i];
    for (const Line& l : ax.lines)
      for (std::size_t k = 0; k < l.x.size(); ++k)
        if (std::isfinite(l.x[k]) && std::isfinite(l.y[k])) {
          extend(xdata[i].first, xdata[i].second, l.x[k]);
          extend(ydata[i].first, ydata[i].second, l.y[k]);
        }
    for (const Band& b : ax.bands)
      for (std::size_t k = 0; k < b.x.size(); ++k) {
        extend(xdata[i].first, xdata[i].second, b.x[k]);
        extend(ydata[i].first, ydata[i].second, b.y1[k]);
        extend(ydata[i].first, ydata[i].second, b.y2[k]);
      }
  }
  std::map<std::size_t, std::pair<double, double>> group_x;
  auto group_of = [&](std::size_t i) { return fig.axes[i]->sharex.value_or(i); };
  for (std::size_t i = 0; i < n; ++i) {
    auto& g = group_x.try_emplace(group_of(i), INFINITY, -INFINITY).first->second;
    g.first = std::min(g.first, xdata[i].first);
    g.second = std::max(g.second, xdata[i].second);
  }
  for (std::size_t i = 0; i < n; ++i) {
    AxesLayout& al = fl.axes[i];
    std::tie(al.x0, al.x1) = view_limits(group_x[group_of(i)].first, group_x[group_of(i)].second);
    if (fig.axes[i]->ylim) {
      std::tie(al.y0, al.y1) = *fig.axes[i]->ylim;
    } else {
      std::tie(al.y0, al.y1) = view_limits(ydata[i].first, ydata[i].second);
    }
    al.title = title_lines(*fig.axes[i], m, fl.width_px, pad);
    al.tick_labelcolor = fig.axes[i]->tick_labelcolor;
  }

  // Boxes, ticks and labels, settled in a few rounds: the room that tick
  // labels take depends on the box sizes, which depend on that room.
  std::vector<Placement> pl(n);
  int nrows = 1, ncols = 1;
  for (std::size_t i = 0; i < n; ++i) {
    pl[i] = place(fig.axes[i]->spec);
    nrows = pl[i].root->nrows;
    ncols = pl[i].root->ncols;
  }
  const double title_pad = m.pt(6.0);
  std::vector<double> left_room(n), right_room(n, 0.0);
  for (std::size_t i = 0; i < n; ++i)
    left_room[i] = m.width("0000", m.pt(fig.axes[i]->ytick_labelsize.value_or(kDefaultTickPt))) + tick_room;
  RootGeometry geo;
  for (int round = 0; round < 3; ++round) {
    std::vector<double> top_dec(static_cast<std::size_t>(nrows), 0.0), bottom_dec(top_dec);
    std::vector<double> left_dec(static_cast<std::size_t>(ncols), 0.0), right_dec(left_dec);
    for (std::size_t i = 0; i < n; ++i) {
      const Axes& ax = *fig.axes[i];
      const Placement& p = pl[i];
      const auto r0 = static_cast<std::size_t>(p.r0), r1 = static_cast<std::size_t>(p.r1 - 1);
      const auto c0 = static_cast<std::size_t>(p.c0), c1 = static_cast<std::size_t>(p.c1 - 1);
      if (p.top && !fl.axes[i].title.empty())
        top_dec[r0] = std::max(top_dec[r0], block_height(fl.axes[i].title) + title_pad);
      if (p.bottom && ax.xticklabels_visible)
        bottom_dec[r1] =
            std::max(bottom_dec[r1], tick_room + 1.2 * m.pt(ax.xtick_labelsize.value_or(kDefaultTickPt)));
      if (p.left && ax.yticklabels_visible) left_dec[c0] = std::max(left_dec[c0], left_room[i]);
      if (p.right) right_dec[c1] = std::max(right_dec[c1], right_room[i]);
    }
    double fixed_h = 2 * pad + (nrows - 1) * pad / 2, fixed_w = 2 * pad + (ncols - 1) * pad;
    for (double d : top_dec) fixed_h += d;
    for (double d : bottom_dec) fixed_h += d;
    for (double d : left_dec) fixed_w += d;
    for (double d : right_dec) fixed_w += d;
    geo.row_h = std::max(1.0, (fl.height_px - fixed_h) / nrows);
    geo.col_w = std::max(1.0, (fl.width_px - fixed_w) / ncols);
    geo.row_top.assign(static_cast<std::size_t>(nrows), 0.0);
    geo.col_left.assign(static_cast<std::size_t>(ncols), 0.0);
    double y = pad;
    for (std::size_t r = 0; r < geo.row_top.size(); ++r) {
      y += top_dec[r];
      geo.row_top[r] = y;
      y += geo.row_h + bottom_dec[r] + pad / 2;
    }
    double x = pad;
    for (std::size_t c = 0; c < geo.col_left.size(); ++c) {
      x += left_dec[c];
      geo.col_left[c] = x;
      x += geo.col_w + right_dec[c] + pad;
    }

    for (std::size_t i = 0; i < n; ++i) {
      const Axes& ax = *fig.axes[i];
      AxesLayout& al = fl.axes[i];
      al.box = rect_of(ax.spec, geo);
      const double xsz = m.pt(ax.xtick_labelsize.value_or(kDefaultTickPt));
      const double ysz = m.pt(ax.ytick_labelsize.value_or(kDefaultTickPt));
      // About one tick per three label heights across, two up.
      int xbins = std::clamp(static_cast<int>(al.box.w / (3 * xsz)), 1, 9);
      std::vector<double> xt;
      double widest = 0;
      for (; xbins >= 1; --xbins) {
        xt = nice_ticks(al.x0, al.x1, xbins);
        widest = 0;
        for (double v : xt) widest = std::max(widest, m.width(tick_text(v, step_of(xt), settings.axes_unicode_minus), xsz));
        const double spacing = xt.size() >= 2 ? std::abs(al.px(xt[1]) - al.px(xt[0])) : al.box.w;
        if (widest + xsz <= spacing) break;
      }
      const std::vector<double> yt =
          nice_ticks(al.y0, al.y1, std::clamp(static_cast<int>(al.box.h / (2 * ysz)), 1, 9));
      al.xticks.clear();
      al.yticks.clear();
      double ywidest = 0;
      for (double v : xt) {
        Tick t{v, al.px(v), std::nullopt};
        if (ax.xticklabels_visible) {
          TextLine l = m.line(tick_text(v, step_of(xt), settings.axes_unicode_minus), xsz);
          l.x = t.pos - l.width_px / 2;
          l.y = al.box.bottom() + tick_room + 0.6 * xsz;
          t.label = std::move(l);
        }
        al.xticks.push_back(std::move(t));
      }
      for (double v : yt) {
        Tick t{v, al.py(v), std::nullopt};
        if (ax.yticklabels_visible) {
          TextLine l = m.line(tick_text(v, step_of(yt), settings.axes_unicode_minus), ysz);
          l.x = al.box.x - tick_room - l.width_px;
          l.y = t.pos;
          ywidest = std::max(ywidest, l.width_px);
          t.label = std::move(l);
        }
        al.yticks.push_back(std::move(t));
      }
      left_room[i] = ax.yticklabels_visible ? ywidest + tick_room : 0.0;
      right_room[i] = ax.xticklabels_visible ? widest / 2 : 0.0;
    }
  }

  // Titles: lines centred over their axes, kept inside the figure.
  for (AxesLayout& al : fl.axes) {
    double y = al.box.y - title_pad - block_height(al.title);
    for (TextLine& t : al.title) {
      const double line_h = kLineSpacing * t.size_px;
      t.x = std::clamp(al.box.x + al.box.w / 2 - t.width_px / 2, pad / 2, fl.width_px - pad / 2 - t.width_px);
      t.y = y + line_h / 2;
      y += line_h;
    }
  }

  // A tick label whose glyphs would overlap those of a label of another axes
  // (at a shared edge of two stacked axes) or of a title, or reach out of the
  // figure, is left out; the label of the upper axes gives way. Labels that
  // merely stand close keep their place.
  for (std::size_t i = 0; i < n; ++i) {
    for (Tick& t : fl.axes[i].yticks) {
      if (!t.label) continue;
      const Rect box = t.label->box();
      bool clash = !box.empty() && (box.y < 0 || box.bottom() > fl.height_px);
      for (std::size_t j = 0; j < n && !clash; ++j) {
        for (const TextLine& tl : fl.axes[j].title) clash = clash || box.intersects(tl.box());
        if (j == i || fl.axes[j].box.y <= fl.axes[i].box.y) continue;
        for (const Tick& u : fl.axes[j].yticks)
          if (u.label && box.intersects(u.label->box())) clash = true;
        for (const Tick& u : fl.axes[j].xticks)
          if (u.label && box.intersects(u.label->box())) clash = true;
      }
      if (clash) t.label.reset();
    }
  }

  // Series in pixels, reduced to a few points per pixel column and cut off a
  // margin outside the box. The renderer clips them to the box again; the
  // margin keeps what cutting adds (line ends, a band's run along the cut)
  // out of sight, and the dots of points just outside, so that nothing in
  // the box shows the cut.
  const double clip_margin = 4 * fl.line_width_px;
  for (std::size_t i = 0; i < n; ++i) {
    const Axes& ax = *fig.axes[i];
    AxesLayout& al = fl.axes[i];
    const Rect clip{al.box.x - clip_margin, al.box.y - clip_margin, al.box.w + 2 * clip_margin,
                    al.box.h + 2 * clip_margin};
    for (const Line& l : ax.lines) {
      std::vector<double> xs(l.x.size()), ys(l.y.size());
      for (std::size_t k = 0; k < xs.size(); ++k) {
        xs[k] = al.px(l.x[k]);
        ys[k] = al.py(l.y[k]);
      }
      if (l.fmt == ".") {
        std::vector<PixelPath> points = marker_points(xs, ys);
        for (PixelPath& p : points) std::erase_if(p, [&](const Point& q) { return !clip.contains(q.first, q.second); });
        al.lines.push_back(std::move(points));
      } else {
        al.lines.push_back(clip_polylines(reduce_to_columns(xs, ys), clip));
      }
    }
    for (const Band& b : ax.bands) {
      std::vector<double> xs(b.x.size()), y1s(b.x.size()), y2s(b.x.size());
      for (std::size_t k = 0; k < xs.size(); ++k) {
        xs[k] = al.px(b.x[k]);
        y1s[k] = al.py(b.y1[k]);
        y2s[k] = al.py(b.y2[k]);
      }
      al.bands.push_back(clip_polygons(band_outlines(xs, y1s, y2s), clip));
    }
    al.legend = legend_layout(ax, al, m);
  }
  return fl;
}

}  // namespace loopsense::chartview
