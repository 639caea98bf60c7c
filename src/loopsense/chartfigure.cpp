/*
 * Implements the figure model. Grids and cell ranges are checked against their bounds, and axes
 * collect lines and filled bands, taking colours in turn from kColorCycle. Figures own their axes,
 * and a process-wide registry owns the open figures and points at the current one. new_figure
 * registers a figure and makes it current, add_subplot adds axes to it, and close and close_all
 * drop figures while moving or clearing the current pointer. Colours given by callers pass through
 * to_hex_color, which rejects anything it does not know.
 */
#include "loopsense/chartfigure.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "loopsense/core/errors.hpp"

namespace loopsense::chartview {

const char* const kColorCycle[10] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
                                     "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};

// False for a spec with no grid; the range [1, 3) of a 3-row grid is on the last row.
bool SubplotSpec::is_last_row() const { return grid && row1 == grid->nrows; }

SubplotSpec cells(const std::shared_ptr<const GridSpec>& grid, int row0, int row1, int col0, int col1) {
  // Ranges are half-open and non-empty: in a 3x1 grid, rows [0, 2) pass, while [2, 4) and [1, 1)
  // raise IndexError.
  if (!grid || row0 < 0 || row1 > grid->nrows || row0 >= row1 || col0 < 0 || col1 > grid->ncols ||
      col0 >= col1)
    throw IndexError("index out of range of the grid");
  return SubplotSpec{grid, row0, row1, col0, col1};
}

std::shared_ptr<GridSpec> make_grid(int nrows, int ncols) {
  if (nrows <= 0 || ncols <= 0)
    throw ValueError("Number of rows must be a positive integer, not " + std::to_string(nrows <= 0 ? nrows : ncols));
  auto g = std::make_shared<GridSpec>();
  g->nrows = nrows;
  g->ncols = ncols;
  return g;
}

std::shared_ptr<GridSpec> make_subgrid(int nrows, int ncols, const SubplotSpec& parent, double hspace) {
  auto g = make_grid(nrows, ncols);
  // The parent is only recorded; the nested grid's own rows decide is_last_row for its cells.
  g->hspace = hspace;
  g->parent = parent;
  return g;
}

namespace {
void require_same_length(std::size_t nx, std::size_t ny) {
  if (nx != ny)
    throw ValueError("x and y must have same first dimension, but have shapes (" + std::to_string(nx) +
                     ",) and (" + std::to_string(ny) + ",)");
}
}  // namespace

Line& Axes::plot(std::vector<double> x, std::vector<double> y, std::string label, std::string fmt) {
  require_same_length(x.size(), y.size());
  Line line;
  line.x = std::move(x);
  line.y = std::move(y);
  line.fmt = std::move(fmt);
  line.label = std::move(label);
  // The colour counter is per axes, not per figure: the 11th line of one axes takes the first
  // colour again.
  line.color = kColorCycle[color_index_++ % 10];
  lines.push_back(std::move(line));
  return lines.back();
}

Band& Axes::fill_between(std::vector<double> x, double y1, std::vector<double> y2, std::string facecolor,
                         double alpha, std::string label) {
  require_same_length(x.size(), y2.size());
  Band band;
  // y1 is sized from x before x is moved from; the reverse order would leave the baseline empty.
  band.y1.assign(x.size(), y1);
  band.x = std::move(x);
  band.y2 = std::move(y2);
  // A bad colour throws here, before the band is stored.
  band.facecolor = to_hex_color(facecolor);
  band.alpha = alpha;
  band.label = std::move(label);
  bands.push_back(std::move(band));
  return bands.back();
}

void Axes::set_title(std::string text, std::optional<double> fontsize) {
  title = std::move(text);
  title_fontsize = fontsize;
}

void Axes::set_legend(std::optional<double> fontsize, std::string loc) { legend = Legend{std::move(loc), fontsize}; }

void Axes::tick_params(std::optional<double> labelsize, std::optional<std::string> labelcolor) {
  // One size serves the tick labels of both axes; an absent size leaves both unchanged.
  if (labelsize) xtick_labelsize = ytick_labelsize = labelsize;
  if (labelcolor) tick_labelcolor = to_hex_color(*labelcolor);
}

void Axes::label_outer() {
  // Read from the axes' own grid: an axes on inner rows 0-1 of a 3-row grid loses its x labels,
  // while the row-2 axes keeps them.
  if (!spec.is_last_row()) xticklabels_visible = false;
  if (!spec.is_first_col()) yticklabels_visible = false;
}

std::vector<std::string> Axes::legend_labels() const {
  std::vector<std::string> labels;
  // Only a leading '_' hides a label; an empty label is still listed.
  for (const Line& l : lines)
    if (!l.label.starts_with('_')) labels.push_back(l.label);
  for (const Band& b : bands)
    if (!b.label.starts_with('_')) labels.push_back(b.label);
  return labels;
}

Axes& Figure::add_subplot(const SubplotSpec& spec, const Axes* sharex) {
  auto ax = std::make_unique<Axes>();
  ax->spec = spec;
  if (sharex != nullptr) {
    // Sharing is transitive: join the group of the axes shared with.
    const std::size_t k = index_of(*sharex);
    // Stores the root of the group: axes 1 sharing axes 0 stores 0, and axes 2 sharing axes 1
    // stores 0 too.
    ax->sharex = axes[k]->sharex ? axes[k]->sharex : std::optional<std::size_t>(k);
  }
  // Axes are held by unique_ptr, so references returned earlier stay valid as the vector grows.
  axes.push_back(std::move(ax));
  return *axes.back();
}

std::size_t Figure::index_of(const Axes& ax) const {
  for (std::size_t i = 0; i < axes.size(); ++i)
    if (axes[i].get() == &ax) return i;
  throw ValueError("the axes is not part of this figure");
}

namespace {
struct Registry {
  // The registry owns the figures; current is a plain pointer into one of them, or null.
  std::vector<std::shared_ptr<Figure>> figures;
  Figure* current = nullptr;
};
Registry& registry() {
  static Registry r;
  return r;
}
}  // namespace

Figure& new_figure(double width_in, double height_in, const std::string& facecolor, bool tight_layout) {
  // The negated isfinite test also catches NaN; a zero size is accepted.
  if (!(std::isfinite(width_in) && std::isfinite(height_in)) || width_in < 0 || height_in < 0)
    throw ValueError("figure size must be positive finite not (" + std::to_string(width_in) + ", " +
                     std::to_string(height_in) + ")");
  Registry& r = registry();
  auto fig = std::make_shared<Figure>();
  int highest = 0;
  // Numbers follow the open figures only: with figures 1 and 3 open the next is 4, and after
  // close_all it is 1 again.
  for (const auto& f : r.figures) highest = std::max(highest, f->number);
  fig->number = highest + 1;
  fig->name = "figure" + std::to_string(fig->number);
  fig->width_in = width_in;
  fig->height_in = height_in;
  fig->facecolor = to_hex_color(facecolor);
  fig->tight_layout = tight_layout;
  r.figures.push_back(fig);
  r.current = fig.get();
  return *fig;
}

Figure* current_figure() { return registry().current; }

const std::vector<std::shared_ptr<Figure>>& open_figures() { return registry().figures; }

void close_all() {
  registry().figures.clear();
  registry().current = nullptr;
}

void close(const Figure& fig) {
  Registry& r = registry();
  std::erase_if(r.figures, [&](const auto& f) { return f.get() == &fig; });
  // The pointer moves only when the closed figure was current, and then to the last remaining
  // figure in creation order.
  if (r.current == &fig) r.current = r.figures.empty() ? nullptr : r.figures.back().get();
}

std::string to_hex_color(const std::string& color) {
  if (color == "r") return "#ff0000";
  if (color == "k") return "#000000";
  if (color == "w") return "#ffffff";
  // Seven characters, '#' plus six hex digits of either case, are returned unchanged; 'red' or
  // '#fff' raise ValueError.
  if (color.size() == 7 && color[0] == '#' &&
      std::all_of(color.begin() + 1, color.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
    return color;
  throw ValueError("'" + color + "' is not a valid color value.");
}

}  // namespace loopsense::chartview
