/*
 * Draws loop data and analysis results as figures of the chart model and writes them out. Helpers
 * turn dictionary values into number series, cut windows by slice rules and build titles and band
 * labels. score_block lays a signal axes over a red score band inside one row of a figure's grid,
 * and the chart functions stack two or three such rows with shared x axes. fig_plot draws a
 * dictionary of named panels, which raw_data_view builds from a loop's raw data. Each chart only
 * adds a figure to the registry; show renders every open figure to a unique file and closes it, so
 * plot_results2 writes nothing until show runs.
 */
#include "loopsense/chartview.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <utility>

#include "loopsense/internal/chartrender.hpp"
#include "loopsense/internal/charttext.hpp"
#include "loopsense/internal/core/atomic_file.hpp"
#include "loopsense/core/errors.hpp"
#include "loopsense/internal/core/pyhelpers.hpp"

namespace loopsense::chartview {

// The nine result keys that the diagnosis panels read as x and y pairs.
const char* const kDiagnosisKeys[9] = {
    "Diagnosis_freqs",          "Diagnosis_PVfft",           "Diagnosis_OPfft",
    "Diagnosis_Scatter_OP",     "Diagnosis_Scatter_PV",      "Diagnosis_Scatter_PrdLine_OP",
    "Diagnosis_Scatter_PrdLine_PV", "Diagnosis_Valve_Stiction_x", "Diagnosis_Valve_Stiction_y"};

Settings& settings() {
  // One settings object per process, made on first use.
  static Settings s;
  return s;
}

namespace {

// Read at each call, so a FONT_SIZE set by the host applies to the next axes drawn.
double font_size() { return settings().FONT_SIZE; }

// A file-name stem from outside text: letters, digits, "-", "_" and "." kept,
// anything else (path separators included) replaced, never "." or "..".
std::string file_stem(const std::string& text) {
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Every other byte, including '/', spaces and each byte of a multi-byte character, becomes
    // '_': 'ab/c d' gives 'ab_c_d'.
    out += (std::isalnum(u) || c == '-' || c == '_' || c == '.') ? c : '_';
    // Stops once 80 characters are kept.
    if (out.size() >= 80) break;
  }
  // A leading '_' keeps the stem from being empty or starting with a dot: '..' becomes '_..'.
  if (out.empty() || out[0] == '.') out.insert(out.begin(), '_');
  return out;
}

std::string figure_name(const Value& loop_id, const char* kind) {
  // Loop id, then chart kind: a kind of 'auto' gives a stem ending in '_auto'.
  return file_stem(plain_form(loop_id)) + "_" + kind;
}

// The elements of a list or array as numbers (None as NaN); a lone number as a
// one-element series, as the plotting library takes it.
std::vector<double> series(const Value& v) {
  // Booleans count as numbers here and give one sample.
  if (v.is_number() || v.is_bool()) return {v.as_float()};
  return to_float_vector(v);
}

// Python's s[i1:i2] of a series of n elements, as a range of positions.
std::pair<std::size_t, std::size_t> slice_bounds(std::size_t n, int64_t i1, int64_t i2) {
  const auto sn = static_cast<int64_t>(n);
  // Negative indices count from the end, and every index is clamped to [0, n].
  auto clamp = [sn](int64_t i) { return i < 0 ? std::max<int64_t>(0, i + sn) : std::min(i, sn); };
  const int64_t b = clamp(i1), e = clamp(i2);
  // The end never precedes the begin: with n = 10, (-3, 100) gives [7, 10) and (5, 2) gives the
  // empty [5, 5).
  return {static_cast<std::size_t>(b), static_cast<std::size_t>(std::max(b, e))};
}

// The window of a series: the elements index1 .. index2 - 1 by slice rules.
std::vector<double> window_of(const Value& v, int64_t index1, int64_t index2) {
  // Only lists and arrays can be cut; a lone number raises TypeError.
  if (!(v.is_array() || v.is_list()))
    throw TypeError("'" + py_type_name(v) + "' object is not subscriptable");
  const auto [b, e] = slice_bounds(v.size(), index1, index2);
  const auto first = static_cast<std::ptrdiff_t>(b), last = static_cast<std::ptrdiff_t>(e);
  // Each storage form is cut where it lies; a list is cut first and converted after.
  if (v.is_float_array()) return std::vector<double>(v.float_array().begin() + first, v.float_array().begin() + last);
  if (v.is_int_array()) return std::vector<double>(v.int_array().begin() + first, v.int_array().begin() + last);
  return to_float_vector(Value(List(v.list().begin() + first, v.list().begin() + last)));
}

// The sample numbers index1 .. index2 - 1.
std::vector<double> sample_numbers(int64_t index1, int64_t index2) {
  std::vector<double> x;
  // The guard keeps reserve from getting a negative size when index2 precedes index1; the loop
  // then adds nothing.
  x.reserve(static_cast<std::size_t>(std::max<int64_t>(0, index2 - index1)));
  for (int64_t i = index1; i < index2; ++i) x.push_back(static_cast<double>(i));
  return x;
}

std::string standard_title(const Dict& loop_info_values, const Dict& result, const char* suffix,
                           const char* score_key) {
  // loop_info_values holds loop_name and loop_id as read before the figure.
  const std::string id = int_form(loop_info_values.get("loop_id"));
  return id + " -- " + plain_form(loop_info_values.get("loop_name")) + suffix +
         fixed_form(result.get(score_key), 0);
}

std::string band_label(const char* prefix, const Dict& result, const char* score_key) {
  return prefix + plain_form(result.get(score_key)) + ")";
}

// Title and band label are callables, built only when score_block draws the block. They capture by
// reference, so the dictionaries they read must outlive that call.
struct ScoreBlock {
  std::vector<const char*> signals;
  std::function<std::string()> title;
  const char* score_array = nullptr;
  std::function<std::string()> band_label;
};

// Which axes a block's two axes share x with; the default leaves the signal axes unshared and ties
// the score axes to its own signal axes.
struct BlockShare {
  const Axes* signal = nullptr;  // sharex of the signal axes
  const Axes* score = nullptr;   // sharex of the score axes; the signal axes when null
  bool score_legend = false;
};

// One signal axes (inner rows 0-1) over one score axes (inner row 2) in one
// row of the figure's outer grid.
std::pair<Axes*, Axes*> score_block(Figure& fig, const SubplotSpec& outer_row, const Dict& result,
                                    int64_t index1, int64_t index2, const ScoreBlock& block,
                                    const BlockShare& share = {}) {
  // Three inner rows with little spacing: the signal axes spans rows 0-1, two thirds of the
  // height, and the score axes takes row 2.
  auto inner = make_subgrid(3, 1, outer_row, 0.05);
  Axes& signal = fig.add_subplot(cells(inner, 0, 2), share.signal);
  for (const char* key : block.signals)
    signal.plot(sample_numbers(index1, index2), window_of(result.get(key), index1, index2), key);
  signal.set_legend(font_size());
  signal.set_title(block.title(), font_size());
  signal.tick_params(font_size());
  signal.grid = true;

  // The score axes scrolls with the signal above it unless the caller names another axes.
  Axes& score = fig.add_subplot(cell(inner, 2), share.score ? share.score : &signal);
  std::vector<double> band = window_of(result.get(block.score_array), index1, index2);
  // A red band from 0 up to the score window, at alpha 0.35.
  score.fill_between(sample_numbers(index1, index2), 0.0, std::move(band), "r", 0.35, block.band_label());
  // Fixed at 0 to 100, whatever the window holds.
  score.set_ylim(0, 100);
  score.tick_params(font_size(), "k");
  if (share.score_legend) score.set_legend(font_size());
  score.grid = true;

  // Called after both axes exist; in the 3-row inner grid the signal axes hides its x labels and
  // the score axes keeps them.
  signal.label_outer();
  score.label_outer();
  return {&signal, &score};
}

// loop_name, then loop_id, read before the figure exists.
Dict loop_identity(const Dict& loop_info) {
  Dict d;
  d.set("loop_name", loop_info.get("loop_name"));
  d.set("loop_id", loop_info.get("loop_id"));
  return d;
}

void two_block_chart(const Dict& id, const Dict& result, int64_t index1, int64_t index2, const char* kind,
                     const ScoreBlock& first, const ScoreBlock& second) {
  // 10 by 6 inches, white face, tight layout; the figure becomes the current one.
  Figure& fig = new_figure(10.0, 6.0, "w", true);
  fig.name = figure_name(id.get("loop_id"), kind);
  auto gs = make_grid(2, 1);
  // Blocks in different rows share no x axis with each other.
  score_block(fig, cell(gs, 0), result, index1, index2, first);
  score_block(fig, cell(gs, 1), result, index1, index2, second);
}

ScoreBlock standard_block(const Dict& id, const Dict& result, std::vector<const char*> signals,
                          const char* suffix, const char* score_array, const char* score_key) {
  // id and result are captured by reference; standard_chart keeps id alive until two_block_chart
  // returns, which is when the callables run.
  return ScoreBlock{std::move(signals),
                    [&id, &result, suffix, score_key] { return standard_title(id, result, suffix, score_key); },
                    score_array, [&result, score_key] { return band_label("得分(平均值", result, score_key); }};
}

// A block with the standard title, its score key also the band label's.
struct StandardRow {
  std::vector<const char*> signals;
  const char* suffix;
  const char* score_array;
  const char* score_key;
};

void standard_chart(const Dict& loop_info, const Dict& result, int64_t index1, int64_t index2, const char* kind,
                    const StandardRow& first, const StandardRow& second) {
  const Dict id = loop_identity(loop_info);
  auto block = [&](const StandardRow& r) {
    return standard_block(id, result, r.signals, r.suffix, r.score_array, r.score_key);
  };
  two_block_chart(id, result, index1, index2, kind, block(first), block(second));
}

}  // namespace

void fig_plot(const Value& pp_value) {
  const Dict& pp = require_dict_arg(pp_value, "pp");
  const auto n = static_cast<int>(pp.size());
  // Three inches of height per panel. With an empty pp the figure is made with zero height before
  // make_grid rejects zero rows, and show later drops that figure.
  Figure& fig = new_figure(10, 3 * n, "w", true);
  auto gs = make_grid(n, 1);
  int k = 0;
  // Panels follow the dictionary's iteration order, one row each.
  for (const auto& [fig_name, item] : pp) {
    Axes& ax = fig.add_subplot(cell(gs, k++));
    // Checked after the panel's axes is added, so a bad panel leaves its axes in the figure.
    if (!item.is_dict())
      throw AttributeError("'" + py_type_name(item) + "' object has no attribute 'items'");
    for (const auto& [line_name, line_data] : item.dict()) {
      if (!(line_data.is_list() || line_data.is_array() || line_data.is_str()))
        throw TypeError("object of type '" + py_type_name(line_data) + "' has no len()");
      // A string has a length here and passes the length check, then is refused with TypeError.
      const std::size_t len = line_data.is_str() ? line_data.as_str().size() : line_data.size();
      check(len == 2 || len == 1);
      std::vector<double> data_x, data_y;
      // A two-element list is [x, y]; a one-element list is [y] and must hold a list or an array.
      if (line_data.is_list()) {
        const List& parts = line_data.list();
        if (len == 2) {
          data_x = series(parts[0]);
          data_y = series(parts[1]);
        } else {
          if (!(parts[0].is_list() || parts[0].is_array()))
            throw TypeError("object of type '" + py_type_name(parts[0]) + "' has no len()");
          data_y = series(parts[0]);
        }
      } else if (line_data.is_array() && len == 2) {
        const std::vector<double> both = to_float_vector(line_data);
        data_x = {both[0]};
        data_y = {both[1]};
      } else {
        throw TypeError("object of type 'float' has no len()");
      }
      // With only y given, x becomes the sample numbers 0 .. len - 1.
      if (len == 1) data_x = sample_numbers(0, static_cast<int64_t>(data_y.size()));
      ax.plot(std::move(data_x), std::move(data_y), line_name);
    }
    ax.set_legend(font_size());
    ax.set_title(fig_name, font_size());
    ax.ytick_labelsize = font_size();
    ax.xtick_labelsize = font_size();
    ax.grid = true;
  }
}

namespace {

const Value& item(const Value& container, const char* key) {
  // A container that is not a dictionary raises TypeError before any key is looked up.
  if (!container.is_dict()) throw TypeError("'" + py_type_name(container) + "' object is not subscriptable");
  return container.dict().get(key);
}

// s[:28800] of a series that can be cut by position.
Value head(const Value& v) {
  // At most 28800 samples of each raw series are drawn; shorter series are taken whole.
  constexpr std::size_t kMax = 28800;
  if (v.is_float_array()) {
    const FloatArray& a = v.float_array();
    return FloatArray(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(std::min(a.size(), kMax)));
  }
  if (v.is_int_array()) {
    const IntArray& a = v.int_array();
    return IntArray(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(std::min(a.size(), kMax)));
  }
  if (v.is_list()) {
    const List& a = v.list();
    return List(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(std::min(a.size(), kMax)));
  }
  throw TypeError("'" + py_type_name(v) + "' object is not subscriptable");
}

// Only non-empty lists and arrays count; an absent MODE or WPV defaults to an empty list and is
// left out.
bool present(const Value& v) { return (v.is_list() || v.is_array()) && v.size() > 0; }

}  // namespace

Dict raw_data_view(const Value& pid_dict_value) {
  const Dict& pid_dict = require_dict_arg(pid_dict_value, "pid_dict");
  const Value& info = pid_dict.get("loop_info");
  // item checks that loop_info is a dictionary before loop_name is read.
  const Value& loop_name = item(info, "loop_name");
  const Value& loop_id = item(info, "loop_id");
  const Value& data = pid_dict.get("loop_data");
  const Value& SP = item(data, "SP");
  const Value& OP = item(data, "OP");
  const Value& PV = item(data, "PV");
  // data is already known to be a dictionary, since item read SP from it.
  const Value MODE = data.dict().get("MODE", Value(List{}));
  const Value WPV = data.dict().get("WPV", Value(List{}));

  const std::string prefix = plain_form(loop_id) + ", " + plain_form(loop_name);
  Dict pp;
  // Each line is a one-element list, so fig_plot takes the [y] path and numbers the samples from
  // 0.
  pp.set(prefix + ", PV and SP", Dict{{"PV", List{head(PV)}}, {"SP", List{head(SP)}}});
  pp.set(prefix + ", OP", Dict{{"OP", List{head(OP)}}});
  if (present(MODE)) pp.set(prefix + ", MODE", Dict{{"MODE", List{head(MODE)}}});
  if (present(WPV)) pp.set(prefix + ", WPV", Dict{{"WPV", List{head(WPV)}}});
  return pp;
}

void plot_data_figure(const Value& pid_dict) {
  const Dict pp = raw_data_view(pid_dict);
  fig_plot(pp);
  // fig_plot made its figure current, so the name set here belongs to it.
  const Value& loop_id = pid_dict.dict().get("loop_info").dict().get("loop_id");
  current_figure()->name = figure_name(loop_id, "data");
}

void plot_data(const Value& pid_dict) {
  plot_data_figure(pid_dict);
  // show writes and closes every open figure, not only the one just drawn.
  show();
}

void auto_socre_plot(const Dict& loop_info, const Dict& loop_result, int64_t index1, int64_t index2) {
  // Two OP blocks: one over the automatic-estimate score band, one over the saturation band.
  standard_chart(loop_info, loop_result, index1, index2, "auto",
                 {{"OP"}, " OP, auto_est_score_array\n 自控投运率得分 = ", "auto_est_score_array", "mode_est_auto_rate"},
                 {{"OP"}, " OP, OP_saturation_array\n OP饱和得分 = ", "OP_saturation_array", "OP_saturation_score"});
}

void oscillation_plot(const Dict& loop_info, const Dict& loop_result, int64_t index1, int64_t index2) {
  standard_chart(
      loop_info, loop_result, index1, index2, "oscillation",
      {{"PV"}, " PV, PV_oscillation_score\n PV振荡得分 = ", "PV_oscillation_score_array", "PV_oscillation_score"},
      {{"OP"}, " OP, OP_oscillation_score_array\n OP振荡得分 = ", "OP_oscillation_score_array", "OP_oscillation_score"});
}

void PV_bias_benchmark_plot(const Dict& loop_info, const Dict& loop_result, int64_t index1, int64_t index2) {
  const Dict id = loop_identity(loop_info);
  // A second block with its own title: loop_id, the benchmark score and Three_Sigma_num to 2
  // decimals.
  ScoreBlock benchmark{{"PV", "SP"},
                       [&] {
                         return "ID = " + plain_form(id.get("loop_id")) + ", PV自控性能得分 = " +
                                plain_form(loop_result.get("PV_benchmark_score")) +
                                "\n    3Sigma_benchmark = " + fixed_form(loop_result.get("Three_Sigma_num"), 2);
                       },
                       "PV_benchmark_array",
                       [&] { return band_label("得分(平均值", loop_result, "PV_benchmark_score"); }};
  // The first block is the standard static-bias block over PV and SP.
  two_block_chart(id, loop_result, index1, index2, "bias_benchmark",
                  standard_block(id, loop_result, {"PV", "SP"}, " SP, PV, PV_bias_array\n PV静态偏差得分 = ",
                                 "PV_bias_array", "PV_bias_score"),
                  benchmark);
}

void comprehensive_score_plot(const Dict& loop_info, const Dict& loop_result, int64_t index1,
                              int64_t index2) {
  const Dict id = loop_identity(loop_info);
  // The messages and state strings are read before the figure is made; the title callable reads
  // these references later.
  const Value& msg_cn = loop_result.get("Monitor_Res_Msg_CN");
  const Value& msg_en = loop_result.get("Monitor_Res_Msg_EN");
  const Value& state_cn = loop_result.get("loop_state_str");
  const Value& state_en = loop_result.get("loop_state_str_EN");

  Figure& fig = new_figure(10.0, 9.0, "w", true);
  fig.name = figure_name(id.get("loop_id"), "comprehensive");
  auto gs = make_grid(3, 1);

  ScoreBlock overall{
      {"PV", "SP"},
      [&] {
        const Dict& r = loop_result;
        return "loop_id = " + repr_form(id.get("loop_id")) + ", loop_name = " + repr_form(id.get("loop_name")) +
               "\n    回路综合得分 = " + plain_form(r.get("comprehensive_score")) + " (振荡" +
               plain_form(r.get("LOOP_oscillation_score")) + ", 偏差" + plain_form(r.get("PV_bias_score")) +
               ", 性能" + plain_form(r.get("PV_benchmark_score")) + " (基准: ±" +
               fixed_form(r.get("Three_Sigma_num"), 2) + ") )\n    分类: " + plain_form(state_cn) + "; 评价: " +
               plain_form(msg_cn) + "\n    Classify: " + plain_form(state_en) + "; Evaluate: " +
               plain_form(msg_en);
      },
      "comprehensive_score_array",
      [&] { return band_label("综合得分(平均值", loop_result, "comprehensive_score"); }};
  // Both sharing defaults apply: the score axes shares x with its own signal axes and gets a
  // legend.
  Axes* ax01 = score_block(fig, cell(gs, 0), loop_result, index1, index2, overall, {nullptr, nullptr, true}).first;

  // The OP row shares x with the first block's signal axes.
  Axes& ax1 = fig.add_subplot(cell(gs, 1), ax01);
  ax1.plot(sample_numbers(index1, index2), window_of(loop_result.get("OP"), index1, index2), "OP");
  ax1.tick_params(font_size());
  ax1.set_legend(font_size());
  ax1.set_title(int_form(id.get("loop_id")) + " -- " + plain_form(id.get("loop_name")) + " OP", font_size());
  ax1.grid = true;

  ScoreBlock load{{"MODE"},
                  [&] {
                    return "MODE & device_load_array \n device_load_score = " +
                           percent_f_form(loop_result.get("device_load_score"));
                  },
                  "device_load_array",
                  [&] { return band_label("负荷标志(平均值", loop_result, "device_load_score"); }};
  // Both axes of the load block join ax01's group, so all five axes scroll together.
  score_block(fig, cell(gs, 2), loop_result, index1, index2, load, {ax01, ax01, true});
}

// The window bounds are ignored; every series is drawn whole.
void diagnosis_plot_1(const Dict& loop_info, const Dict& loop_result, int64_t, int64_t) {
  Figure& fig = new_figure(8.0, 8.0, "w", true);
  const Value* loop_id = loop_info.find("loop_id");
  // Without a loop_id the figure is named just 'diagnosis'.
  fig.name = loop_id ? figure_name(*loop_id, "diagnosis") : "diagnosis";
  auto gs = make_grid(2, 2);
  struct Series {
    const char* x;
    const char* y;
    const char* fmt;
    const char* label;
  };
  struct Panel {
    std::vector<Series> series;
    const char* title;
  };
  const Panel panels[4] = {
      {{{"Diagnosis_freqs", "Diagnosis_PVfft", "-", "PVfft"}}, "PV频谱"},
      {{{"Diagnosis_Scatter_OP", "Diagnosis_Scatter_PV", ".", "OP-PV"},
        {"Diagnosis_Scatter_PrdLine_OP", "Diagnosis_Scatter_PrdLine_PV", "-", "prdline"}},
       "OP/PV散点与拟合"},
      {{{"Diagnosis_freqs", "Diagnosis_OPfft", "-", "OPfft"}}, "OP频谱"},
      {{{"Diagnosis_Valve_Stiction_x", "Diagnosis_Valve_Stiction_y", "-", "Valve_Stiction"}}, "阀门线性度"},
  };
  for (int k = 0; k < 4; ++k) {
    // k / 2 picks the row and k % 2 the column: k = 1 is the top-right panel, k = 2 the
    // bottom-left.
    Axes& ax = fig.add_subplot(cell(gs, k / 2, k % 2));
    for (const Series& s : panels[k].series) {
      std::vector<double> x = series(loop_result.get(s.x));
      std::vector<double> y = series(loop_result.get(s.y));
      ax.plot(std::move(x), std::move(y), s.label, s.fmt);
    }
    // No font size is given, so the library default applies, unlike in the score charts.
    ax.set_title(panels[k].title);
    ax.grid = true;
  }
}

// Five figures in this order; none is written until show runs.
void plot_results2(const Dict& loop_info, const Dict& loop_result, int64_t index1, int64_t index2) {
  comprehensive_score_plot(loop_info, loop_result, index1, index2);
  auto_socre_plot(loop_info, loop_result, index1, index2);
  PV_bias_benchmark_plot(loop_info, loop_result, index1, index2);
  oscillation_plot(loop_info, loop_result, index1, index2);
  diagnosis_plot_1(loop_info, loop_result, index1, index2);
}

std::vector<std::filesystem::path> show() {
  namespace fs = std::filesystem;
  const Settings& s = settings();
  std::error_code ec;
  // Missing directories are made; a failure raises OSError before any figure is touched.
  fs::create_directories(s.output_dir, ec);
  if (ec) throw OSError("cannot create '" + s.output_dir.string() + "': " + ec.message());
  const char* ext = s.svg ? ".svg" : ".png";
  std::vector<fs::path> written;
  std::set<std::string> used;
  // A copy: closing a figure changes the registry.
  const std::vector<std::shared_ptr<Figure>> figures = open_figures();
  for (const auto& fig : figures) {
    // A figure without area (the one an empty fig_plot leaves) has nothing
    // to write.
    if (std::round(fig->width_in * s.dpi) < 1 || std::round(fig->height_in * s.dpi) < 1) {
      // Dropped without a file; with dpi 100, a height of 0.004 inches rounds to 0 pixels.
      close(*fig);
      continue;
    }
    std::string stem = file_stem(fig->name);
    // Repeated stems get a counter from 2: a second 'x_auto' becomes 'x_auto_2', a third
    // 'x_auto_3'.
    for (int k = 2; used.contains(stem); ++k) stem = file_stem(fig->name) + "_" + std::to_string(k);
    used.insert(stem);
    const fs::path target = s.output_dir / (stem + ext);
    // If rendering or writing throws, the figures written so far are already closed and the rest
    // stay open.
    write_file_atomically(target, render_figure(*fig, s));
    written.push_back(target);
    close(*fig);
  }
  // Paths come in the order the figures were created.
  return written;
}

}  // namespace loopsense::chartview
