#pragma once
// The figure model of the chart module: figures, grids, axes and what is drawn
// on them, held as plain data that tests can inspect and a renderer can draw,
// and the process-wide registry of open figures with its current figure.
//
// The vocabulary is the familiar one of stacked-axes plotting (figure size in
// inches, grids with row spans and vertical spacing, shared x axes,
// label_outer, fill_between, legends at loc "best"), so the charts read like
// the figures they build.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace loopsense::chartview {

// The default colour cycle; each axes colours its lines in this order.
extern const char* const kColorCycle[10];

// A grid of rows x columns, either of the whole figure or nested inside one
// cell range of a parent grid.
struct GridSpec;

// A cell range of a grid: rows [row0, row1), columns [col0, col1).
struct SubplotSpec {
  std::shared_ptr<const GridSpec> grid;
  int row0 = 0, row1 = 1, col0 = 0, col1 = 1;

  bool is_first_row() const { return row0 == 0; }
  bool is_last_row() const;
  bool is_first_col() const { return col0 == 0; }
};

struct GridSpec {
  int nrows = 1, ncols = 1;
  // Vertical spacing between rows as a fraction of the mean row height.
  double hspace = 0.2;
  // Set for a grid nested inside a cell range of another grid.
  std::optional<SubplotSpec> parent;

};

// The cells [row0, row1) x [col0, col1) of a grid; IndexError outside it.
SubplotSpec cells(const std::shared_ptr<const GridSpec>& grid, int row0, int row1, int col0 = 0,
                  int col1 = 1);
inline SubplotSpec cell(const std::shared_ptr<const GridSpec>& grid, int row, int col = 0) {
  return cells(grid, row, row + 1, col, col + 1);
}

// gridspec.GridSpec(nrows, ncols); ValueError unless both are positive.
std::shared_ptr<GridSpec> make_grid(int nrows, int ncols);
// gridspec.GridSpecFromSubplotSpec(nrows, ncols, subplot_spec, hspace).
std::shared_ptr<GridSpec> make_subgrid(int nrows, int ncols, const SubplotSpec& parent,
                                       double hspace = 0.2);

struct Line {
  std::vector<double> x, y;
  std::string fmt = "-";  // "-" solid line, "." one point marker per sample
  std::string label;
  std::string color;      // "#rrggbb"
};

// fill_between(x, y1, y2): the band between two edges over x.
struct Band {
  std::vector<double> x, y1, y2;
  std::string facecolor;  // "#rrggbb"
  double alpha = 1.0;
  std::string label;
};

struct Legend {
  std::string loc = "best";
  std::optional<double> fontsize;  // points; the library default when absent
};

struct Axes {
  SubplotSpec spec;
  // Index of the axes (in the figure's order) whose x axis this one shares.
  std::optional<std::size_t> sharex;
  std::vector<Line> lines;
  std::vector<Band> bands;
  std::optional<Legend> legend;
  std::string title;
  std::optional<double> title_fontsize;   // points; the library default when absent
  std::optional<double> xtick_labelsize;  // points
  std::optional<double> ytick_labelsize;  // points
  std::string tick_labelcolor = "#000000";
  std::optional<std::pair<double, double>> ylim;
  bool grid = false;
  bool xticklabels_visible = true;
  bool yticklabels_visible = true;

  // ax.plot(x, y, fmt, label=...): the next colour of the cycle. ValueError
  // when x and y differ in length.
  Line& plot(std::vector<double> x, std::vector<double> y, std::string label, std::string fmt = "-");
  // ax.fill_between(x, 0, y, facecolor, alpha, label). ValueError when x and y
  // differ in length.
  Band& fill_between(std::vector<double> x, double y1, std::vector<double> y2, std::string facecolor,
                     double alpha, std::string label);
  void set_title(std::string text, std::optional<double> fontsize = std::nullopt);
  void set_legend(std::optional<double> fontsize, std::string loc = "best");
  void tick_params(std::optional<double> labelsize, std::optional<std::string> labelcolor = std::nullopt);
  void set_ylim(double bottom, double top) { ylim = {bottom, top}; }
  // Keeps x tick labels only on the last row of the axes' grid and y tick
  // labels only on its first column.
  void label_outer();

  // Labels that a legend of this axes lists, in drawing order (lines first,
  // then bands); labels starting with "_" are left out.
  std::vector<std::string> legend_labels() const;

 private:
  std::size_t color_index_ = 0;
};

struct Figure {
  int number = 0;
  // The stem of the file the figure is written to.
  std::string name;
  double width_in = 6.4, height_in = 4.8;
  std::string facecolor = "#ffffff";
  bool tight_layout = false;
  std::vector<std::unique_ptr<Axes>> axes;

  // fig.add_subplot(spec, sharex=...).
  Axes& add_subplot(const SubplotSpec& spec, const Axes* sharex = nullptr);
  std::size_t index_of(const Axes& ax) const;
};

// pyplot.figure(figsize=(w, h), facecolor, tight_layout): a new open figure
// numbered one above the highest open number, made the current figure.
// ValueError for a negative or non-finite size.
Figure& new_figure(double width_in, double height_in, const std::string& facecolor, bool tight_layout);
// The current figure; nullptr when none is open.
Figure* current_figure();
// Open figures, in the order they were created.
const std::vector<std::shared_ptr<Figure>>& open_figures();
// Closes every open figure.
void close_all();
// Closes one figure; the most recent remaining one becomes current.
void close(const Figure& fig);

// "r", "k", "w" and "#rrggbb" as "#rrggbb"; ValueError otherwise.
std::string to_hex_color(const std::string& color);

}  // namespace loopsense::chartview
