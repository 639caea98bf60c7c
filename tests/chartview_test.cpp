#include "loopsense/chartview.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "loopsense/internal/chartfont.hpp"
#include "loopsense/internal/chartlayout.hpp"
#include "loopsense/internal/charttext.hpp"
#include "loopsense/core/errors.hpp"
#include "test_support.hpp"

using namespace loopsense;
using namespace loopsense::chartview;
namespace fs = std::filesystem;

// Every write of PLplot's font variable into the environment, counted: the
// test program's setenv stands in front of the C library's.
static std::atomic<int> font_variable_writes{0};
extern "C" int setenv(const char* name, const char* value, int overwrite) noexcept {
  using Setenv = int (*)(const char*, const char*, int);
  static const auto real = reinterpret_cast<Setenv>(::dlsym(RTLD_NEXT, "setenv"));
  if (std::strcmp(name, "PLPLOT_FREETYPE_SANS_FAMILY") == 0) ++font_variable_writes;
  return real(name, value, overwrite);
}

namespace {

constexpr int kN = 20;

IntArray scores(int64_t base) {
  IntArray a(kN);
  for (int i = 0; i < kN; ++i) a[static_cast<std::size_t>(i)] = (base + 7 * i) % 101;
  return a;
}

FloatArray signal(double offset) {
  FloatArray a(kN);
  for (int i = 0; i < kN; ++i) a[static_cast<std::size_t>(i)] = offset + std::sin(0.7 * i);
  return a;
}

Dict small_info() { return Dict{{"loop_name", "FIC101"}, {"loop_id", 7}}; }

// A result dictionary holding every key the result figures read.
Dict small_result() {
  Dict r;
  r.set("SP", signal(50));
  r.set("PV", signal(49.5));
  r.set("OP", signal(30));
  r.set("MODE", IntArray(kN, 1));
  r.set("Monitor_Res_Msg_CN", "回路自动。");
  r.set("Monitor_Res_Msg_EN", "The loop is automatic. ");
  r.set("loop_state_str", "自动控制");
  r.set("loop_state_str_EN", "Auto Control");
  r.set("comprehensive_score", 85);
  r.set("comprehensive_score_array", scores(3));
  r.set("LOOP_oscillation_score", 87.5);
  r.set("PV_bias_score", 90);
  r.set("PV_benchmark_score", 80);
  r.set("Three_Sigma_num", 1.234);
  r.set("device_load_score", 57);
  r.set("device_load_array", scores(11));
  r.set("auto_est_score_array", scores(5));
  r.set("mode_est_auto_rate", 87.5);
  r.set("OP_saturation_array", scores(13));
  r.set("OP_saturation_score", 86.5);
  r.set("PV_oscillation_score_array", scores(17));
  r.set("PV_oscillation_score", 87);
  r.set("OP_oscillation_score_array", scores(19));
  r.set("OP_oscillation_score", 9.053536988975928);
  r.set("PV_bias_array", scores(23));
  r.set("PV_benchmark_array", scores(29));
  r.set("Diagnosis_freqs", FloatArray{0.0, 0.1, 0.2, 0.3});
  r.set("Diagnosis_PVfft", FloatArray{1.0, 0.5, 0.2, 0.1});
  r.set("Diagnosis_OPfft", FloatArray{0.9, 0.4, 0.3, 0.1});
  r.set("Diagnosis_Scatter_OP", FloatArray{30, 31, 32});
  r.set("Diagnosis_Scatter_PV", FloatArray{49, 50, 51});
  r.set("Diagnosis_Scatter_PrdLine_OP", FloatArray{30, 32});
  r.set("Diagnosis_Scatter_PrdLine_PV", FloatArray{49, 51});
  r.set("Diagnosis_Valve_Stiction_x", FloatArray{-10, 5, 20, 10, -10});
  r.set("Diagnosis_Valve_Stiction_y", FloatArray{-1, 1, 1, -1, -1});
  return r;
}

class Charts : public ::testing::Test {
 protected:
  void SetUp() override {
    close_all();
    dir_ = fs::temp_directory_path() / ("chartview_test_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    settings() = Settings{};
    settings().output_dir = dir_;
  }
  void TearDown() override {
    close_all();
    fs::remove_all(dir_);
    settings() = Settings{};
  }
  static Figure& only_figure() {
    EXPECT_EQ(open_figures().size(), 1u);
    return *open_figures().back();
  }
  fs::path dir_;
};

std::size_t code_points(const std::string& s) { return decode_utf8(s).size(); }

// Pixel columns of a drawn axes, the rows strictly inside its box (the
// spines left out): whether each holds ink of one colour, tested by a Python
// expression of the channels r, g and b (0 to 1).
struct ColumnInk {
  double x = 0;
  int top = 0;  // the row of the first entry
  std::vector<bool> ink;
};

std::vector<ColumnInk> column_ink(const fs::path& png, const AxesLayout& al, const std::vector<double>& xs,
                                  const char* colour_test) {
  const int top = static_cast<int>(std::ceil(al.box.y)) + 2, bottom = static_cast<int>(al.box.bottom()) - 2;
  std::string columns;
  for (double x : xs) columns += std::to_string(static_cast<int>(x)) + ",";
  const std::string masks = test_support::command_output(
      "/usr/bin/python3 -c \"import matplotlib.image as m; a = m.imread('" + png.string() + "')[" +
      std::to_string(top) + ":" + std::to_string(bottom) + "]\nfor c in [" + columns +
      "]: r, g, b = a[:, c, 0], a[:, c, 1], a[:, c, 2]; print(''.join('01'[int(v)] for v in (" + colour_test +
      ")))\"");
  std::istringstream in(masks);
  std::vector<ColumnInk> result;
  for (double x : xs) {
    ColumnInk c{x, top, {}};
    std::string mask;
    std::getline(in, mask);
    for (char k : mask) c.ink.push_back(k == '1');
    EXPECT_EQ(c.ink.size(), static_cast<std::size_t>(bottom - top)) << masks;
    result.push_back(std::move(c));
  }
  return result;
}

// The rows of a column that break the expectation that ink covers the pixel
// heights from `from` down to `to` (a line where they meet; no ink at all when
// from is NaN), give or take tol pixels at either end: inked rows away from
// there ("+"), blank rows inside ("-"), or " none" when a line is missing.
// Rows inside skip (a legend) are not looked at.
std::string misplaced_ink(const ColumnInk& c, double from, double to, double tol, const Rect& skip = {}) {
  std::string bad;
  bool any = false;
  for (std::size_t k = 0; k < c.ink.size(); ++k) {
    const double y = c.top + static_cast<double>(k) + 0.5;
    if (skip.contains(c.x, y)) continue;
    const bool near = y >= from - tol && y <= to + tol;  // false for NaN
    const bool inside = y >= from + tol && y <= to - tol;
    any = any || (near && c.ink[k]);
    if ((c.ink[k] && !near) || (!c.ink[k] && inside))
      bad += " " + std::to_string(c.top + static_cast<int>(k)) + (c.ink[k] ? "+" : "-");
  }
  if (!std::isnan(from) && !any) bad += " none";
  return bad;
}

}  // namespace

TEST(ChartText, FormsOfValues) {
  struct Case {
    std::string got, want;
  };
  const Case cases[] = {
      {fixed_form(Value(87.5), 0), "88"},
      {fixed_form(Value(86.5), 0), "86"},
      {fixed_form(Value(87), 0), "87"},
      {fixed_form(Value(0.125), 2), "0.12"},
      {fixed_form(Value(1e-5), 2), "0.00"},
      {fixed_form(Value(1.234), 2), "1.23"},
      {fixed_form(Value(-0.004), 2), "-0.00"},
      {int_form(Value(17.9)), "17"},
      {int_form(Value(-17.9)), "-17"},
      {int_form(Value(204)), "204"},
      {int_form(Value(" 42 ")), "42"},
      {plain_form(Value(87.5)), "87.5"},
      {plain_form(Value(87)), "87"},
      {plain_form(Value(6.0)), "6.0"},
      {plain_form(Value(6.238985507246377)), "6.238985507246377"},
      {plain_form(Value("FIC-101")), "FIC-101"},
      {repr_form(Value("FIC101")), "'FIC101'"},
      {repr_form(Value(12.9)), "12.9"},
      {percent_f_form(Value(57)), "57.000000"},
      {percent_f_form(Value(1.5)), "1.500000"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);

  EXPECT_THROW(fixed_form(Value("87"), 0), ValueError);
  EXPECT_THROW(fixed_form(Value(), 2), TypeError);
  EXPECT_THROW(int_form(Value("FIC101")), TypeError);
  EXPECT_THROW(int_form(Value()), TypeError);
  EXPECT_THROW(percent_f_form(Value("57")), TypeError);
}

TEST_F(Charts, ScoreChartsBuildTwoBlocks) {
  const Dict info = small_info(), result = small_result();
  struct Case {
    void (*chart)(const Dict&, const Dict&, int64_t, int64_t);
    std::vector<std::vector<std::string>> signals;  // per block
    std::vector<std::string> titles;
    std::vector<std::string> band_labels;
  };
  const Case cases[] = {
      {auto_socre_plot,
       {{"OP"}, {"OP"}},
       {"7 -- FIC101 OP, auto_est_score_array\n 自控投运率得分 = 88", "7 -- FIC101 OP, OP_saturation_array\n OP饱和得分 = 86"},
       {"得分(平均值87.5)", "得分(平均值86.5)"}},
      {oscillation_plot,
       {{"PV"}, {"OP"}},
       {"7 -- FIC101 PV, PV_oscillation_score\n PV振荡得分 = 87",
        "7 -- FIC101 OP, OP_oscillation_score_array\n OP振荡得分 = 9"},
       {"得分(平均值87)", "得分(平均值9.053536988975928)"}},
      {PV_bias_benchmark_plot,
       {{"PV", "SP"}, {"PV", "SP"}},
       {"7 -- FIC101 SP, PV, PV_bias_array\n PV静态偏差得分 = 90", "ID = 7, PV自控性能得分 = 80\n    3Sigma_benchmark = 1.23"},
       {"得分(平均值90)", "得分(平均值80)"}},
  };
  for (const Case& c : cases) {
    close_all();
    c.chart(info, result, 2, 12);
    Figure& fig = only_figure();
    EXPECT_EQ(fig.width_in, 10.0);
    EXPECT_EQ(fig.height_in, 6.0);
    EXPECT_TRUE(fig.tight_layout);
    ASSERT_EQ(fig.axes.size(), 4u);
    for (std::size_t b = 0; b < 2; ++b) {
      SCOPED_TRACE(c.titles[b]);
      const Axes& sig = *fig.axes[2 * b];
      const Axes& score = *fig.axes[2 * b + 1];
      // Signal axes over inner rows 0-1, score axes in row 2, sharing x.
      EXPECT_EQ(sig.spec.row0, 0);
      EXPECT_EQ(sig.spec.row1, 2);
      EXPECT_EQ(score.spec.row0, 2);
      EXPECT_EQ(sig.spec.grid->hspace, 0.05);
      EXPECT_EQ(sig.spec.grid->parent->row0, static_cast<int>(b));
      EXPECT_FALSE(sig.sharex.has_value());
      EXPECT_EQ(score.sharex, std::optional<std::size_t>(2 * b));
      EXPECT_EQ(sig.title, c.titles[b]);
      EXPECT_EQ(sig.title_fontsize, 12.0);
      ASSERT_EQ(sig.lines.size(), c.signals[b].size());
      for (std::size_t k = 0; k < sig.lines.size(); ++k) {
        EXPECT_EQ(sig.lines[k].label, c.signals[b][k]);
        EXPECT_EQ(sig.lines[k].x.size(), 10u);
        EXPECT_EQ(sig.lines[k].x.front(), 2.0);
        EXPECT_EQ(sig.lines[k].color, kColorCycle[k]);
      }
      EXPECT_TRUE(sig.legend.has_value());
      EXPECT_FALSE(sig.xticklabels_visible);
      ASSERT_EQ(score.bands.size(), 1u);
      EXPECT_EQ(score.bands[0].label, c.band_labels[b]);
      EXPECT_EQ(score.bands[0].facecolor, "#ff0000");
      EXPECT_EQ(score.bands[0].alpha, 0.35);
      EXPECT_EQ(score.bands[0].y2.size(), 10u);
      EXPECT_EQ(score.ylim, (std::pair<double, double>{0, 100}));
      EXPECT_FALSE(score.legend.has_value());
      EXPECT_TRUE(score.xticklabels_visible);
      EXPECT_TRUE(sig.grid && score.grid);
    }
    EXPECT_EQ(fig.name.find("7_"), 0u);
  }
  // A float loop_id: truncated in the standard titles, plain in the benchmark
  // title.
  close_all();
  PV_bias_benchmark_plot(Dict{{"loop_name", "FIC101"}, {"loop_id", 17.9}}, result, 0, kN);
  EXPECT_EQ(only_figure().axes[0]->title.rfind("17 -- FIC101 ", 0), 0u);
  EXPECT_EQ(only_figure().axes[2]->title.rfind("ID = 17.9, ", 0), 0u);
}

TEST_F(Charts, WindowsFollowSliceRules) {
  const Dict info = small_info(), result = small_result();
  struct Case {
    int64_t i1, i2;
    std::size_t points;
    double first_x, first_y;
  };
  const FloatArray& op = result.get("OP").float_array();
  const Case cases[] = {
      {0, kN, kN, 0, op[0]},
      {-10, -5, 5, -10, op[kN - 10]},
      {5, 5, 0, 0, 0},
      {8, 3, 0, 0, 0},
  };
  for (const Case& c : cases) {
    close_all();
    auto_socre_plot(info, result, c.i1, c.i2);
    const Axes& sig = *only_figure().axes[0];
    ASSERT_EQ(sig.lines[0].x.size(), c.points);
    EXPECT_EQ(only_figure().axes[1]->bands[0].x.size(), c.points);
    // Titles and band labels show the record's scores whatever the window.
    EXPECT_EQ(sig.title, "7 -- FIC101 OP, auto_est_score_array\n 自控投运率得分 = 88");
    if (c.points == 0) continue;
    EXPECT_EQ(sig.lines[0].x[0], c.first_x);
    EXPECT_EQ(sig.lines[0].y[0], c.first_y);
  }
  // A window past the end of a series: the lengths differ and plotting fails.
  close_all();
  EXPECT_THROW(auto_socre_plot(info, result, 0, kN + 1), ValueError);
  EXPECT_EQ(open_figures().size(), 1u);
}

TEST_F(Charts, ComprehensiveChart) {
  const Dict info = small_info();
  Dict result = small_result();
  comprehensive_score_plot(info, result, 0, kN);
  Figure& fig = only_figure();
  EXPECT_EQ(fig.height_in, 9.0);
  ASSERT_EQ(fig.axes.size(), 5u);
  const Axes &ax01 = *fig.axes[0], &ax02 = *fig.axes[1], &ax1 = *fig.axes[2], &ax21 = *fig.axes[3],
             &ax22 = *fig.axes[4];
  const std::string title =
      "loop_id = 7, loop_name = 'FIC101'\n    回路综合得分 = 85 (振荡87.5, 偏差90, 性能80 (基准: ±1.23) )\n"
      "    分类: 自动控制; 评价: 回路自动。\n    Classify: Auto Control; Evaluate: The loop is automatic. ";
  EXPECT_EQ(ax01.title, title);
  // The literal pieces of the title hold 102 characters.
  const std::size_t values = code_points("7") + code_points("'FIC101'") + code_points("85") + code_points("87.5") +
                             code_points("90") + code_points("80") + code_points("1.23") + code_points("自动控制") +
                             code_points("回路自动。") + code_points("Auto Control") +
                             code_points("The loop is automatic. ");
  EXPECT_EQ(code_points(title) - values, 102u);
  EXPECT_EQ(ax1.title, "7 -- FIC101 OP");
  EXPECT_EQ(ax21.title, "MODE & device_load_array \n device_load_score = 57.000000");
  EXPECT_EQ(ax02.bands[0].label, "综合得分(平均值85)");
  EXPECT_EQ(ax22.bands[0].label, "负荷标志(平均值57)");
  EXPECT_EQ(ax1.legend_labels(), std::vector<std::string>{"OP"});
  EXPECT_TRUE(ax02.legend && ax22.legend && ax1.legend);
  EXPECT_EQ(ax02.legend_labels(), std::vector<std::string>{"综合得分(平均值85)"});
  // All five share the x axis of the first; only ax1 keeps its own labels
  // besides the score axes at the bottom of their blocks.
  EXPECT_FALSE(ax01.sharex.has_value());
  for (std::size_t i = 1; i < 5; ++i) EXPECT_EQ(fig.axes[i]->sharex, std::optional<std::size_t>(0));
  EXPECT_FALSE(ax01.xticklabels_visible);
  EXPECT_TRUE(ax1.xticklabels_visible && ax02.xticklabels_visible && ax22.xticklabels_visible);
  EXPECT_EQ(ax21.lines[0].label, "MODE");
  EXPECT_EQ(ax22.ylim, (std::pair<double, double>{0, 100}));

  // loop_id 12.9, a tiny benchmark and empty messages.
  close_all();
  result.set("Three_Sigma_num", 1e-5);
  result.set("Monitor_Res_Msg_CN", "");
  result.set("Monitor_Res_Msg_EN", "");
  comprehensive_score_plot(Dict{{"loop_name", "FIC101"}, {"loop_id", 12.9}}, result, 0, kN);
  const Figure& f2 = only_figure();
  EXPECT_EQ(f2.axes[0]->title.rfind("loop_id = 12.9, ", 0), 0u);
  EXPECT_NE(f2.axes[0]->title.find("(基准: ±0.00) )"), std::string::npos);
  EXPECT_TRUE(f2.axes[0]->title.ends_with("; 评价: \n    Classify: Auto Control; Evaluate: "));
  EXPECT_EQ(f2.axes[2]->title, "12 -- FIC101 OP");
}

TEST_F(Charts, FailuresLeaveThePartialFigureOpen) {
  const Dict info = small_info();
  {
    Dict result = small_result();
    result.pop("Monitor_Res_Msg_EN");
    EXPECT_THROW(comprehensive_score_plot(info, result, 0, kN), KeyError);
    EXPECT_TRUE(open_figures().empty());
    EXPECT_THROW(plot_results2(info, result, 0, kN), KeyError);
    EXPECT_TRUE(open_figures().empty());
  }
  {
    // An empty MODE: the third block's line fails, the first two rows stay.
    Dict result = small_result();
    result.set("MODE", IntArray{});
    EXPECT_THROW(comprehensive_score_plot(info, result, 0, kN), ValueError);
    const Figure& fig = only_figure();
    ASSERT_EQ(fig.axes.size(), 4u);
    EXPECT_EQ(fig.axes[2]->lines[0].label, "OP");
    EXPECT_TRUE(fig.axes[3]->lines.empty());
    close_all();
  }
  {
    // A text loop_id fails at the title of ax1, after the first block.
    EXPECT_THROW(comprehensive_score_plot(Dict{{"loop_name", "X"}, {"loop_id", "FIC"}}, small_result(), 0, kN),
                 TypeError);
    EXPECT_EQ(only_figure().axes.size(), 3u);
    close_all();
  }
  {
    // Without the diagnosis: four figures, then the key error of the fifth.
    Dict result = small_result();
    for (const char* k : kDiagnosisKeys) result.pop(k);
    try {
      plot_results2(info, result, 0, kN);
      FAIL() << "no error";
    } catch (const KeyError& e) {
      EXPECT_STREQ(e.what(), "'Diagnosis_freqs'");
    }
    ASSERT_EQ(open_figures().size(), 5u);
    EXPECT_EQ(open_figures()[3]->name, "7_oscillation");
    EXPECT_EQ(open_figures()[4]->axes.size(), 1u);
    EXPECT_TRUE(open_figures()[4]->axes[0]->lines.empty());
  }
}

TEST_F(Charts, ResultFigureSetAndDiagnosis) {
  plot_results2(small_info(), small_result(), 0, kN);
  const auto& figs = open_figures();
  ASSERT_EQ(figs.size(), 5u);
  const char* names[] = {"7_comprehensive", "7_auto", "7_bias_benchmark", "7_oscillation", "7_diagnosis"};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(figs[i]->name, names[i]);
    EXPECT_EQ(figs[i]->number, static_cast<int>(i + 1));
  }
  EXPECT_EQ(current_figure(), figs[4].get());

  const Figure& diag = *figs[4];
  EXPECT_EQ(diag.width_in, 8.0);
  EXPECT_EQ(diag.height_in, 8.0);
  ASSERT_EQ(diag.axes.size(), 4u);
  const char* titles[] = {"PV频谱", "OP/PV散点与拟合", "OP频谱", "阀门线性度"};
  for (std::size_t k = 0; k < 4; ++k) {
    const Axes& ax = *diag.axes[k];
    EXPECT_EQ(ax.title, titles[k]);
    EXPECT_FALSE(ax.title_fontsize.has_value());
    EXPECT_FALSE(ax.legend.has_value());
    EXPECT_TRUE(ax.grid);
    EXPECT_EQ(ax.spec.row0, static_cast<int>(k / 2));
    EXPECT_EQ(ax.spec.col0, static_cast<int>(k % 2));
  }
  EXPECT_EQ(diag.axes[0]->lines[0].label, "PVfft");
  EXPECT_EQ(diag.axes[2]->lines[0].label, "OPfft");
  ASSERT_EQ(diag.axes[1]->lines.size(), 2u);
  EXPECT_EQ(diag.axes[1]->lines[0].fmt, ".");
  EXPECT_EQ(diag.axes[1]->lines[1].fmt, "-");
  EXPECT_EQ(diag.axes[1]->lines[1].color, kColorCycle[1]);
  EXPECT_EQ(diag.axes[3]->lines[0].x.size(), 5u);
  // The window is not used by the diagnosis chart.
  close_all();
  diagnosis_plot_1(Dict{}, small_result(), 50, -3);
  EXPECT_EQ(only_figure().name, "diagnosis");
  EXPECT_EQ(only_figure().axes[0]->lines[0].x.size(), 4u);
}

TEST_F(Charts, StackedLineFigure) {
  Dict pp;
  pp.set("one", Dict{{"a", List{FloatArray{1, 2, 3, 4, 5}}}});
  pp.set("two", Dict{{"b", List{FloatArray{10, 20}, FloatArray{1, 2}}}, {"c", List{IntArray{4, 5, 6}}}});
  pp.set("empty", Dict{});
  fig_plot(pp);
  const Figure& fig = only_figure();
  EXPECT_EQ(fig.height_in, 9.0);
  ASSERT_EQ(fig.axes.size(), 3u);
  EXPECT_EQ(fig.axes[0]->title, "one");
  EXPECT_EQ(fig.axes[0]->lines[0].x, (std::vector<double>{0, 1, 2, 3, 4}));
  EXPECT_EQ(fig.axes[1]->lines[0].x, (std::vector<double>{10, 20}));
  EXPECT_EQ(fig.axes[1]->lines[1].color, kColorCycle[1]);
  EXPECT_EQ(fig.axes[0]->ytick_labelsize, 12.0);
  EXPECT_TRUE(fig.axes[2]->legend && fig.axes[2]->legend_labels().empty());
  EXPECT_EQ(fig.axes[2]->spec.row0, 2);

  close_all();
  Dict bad;
  bad.set("first", Dict{{"a", List{FloatArray{1, 2}}}});
  bad.set("second", Dict{{"b", List{FloatArray{1}, FloatArray{2}, FloatArray{3}}}});
  EXPECT_THROW(fig_plot(bad), AssertionError);
  EXPECT_EQ(only_figure().axes.size(), 2u);
  EXPECT_EQ(only_figure().axes[0]->lines.size(), 1u);

  close_all();
  EXPECT_THROW(fig_plot(Dict{}), ValueError);
  EXPECT_EQ(only_figure().height_in, 0.0);
  EXPECT_TRUE(show().empty());
  EXPECT_TRUE(open_figures().empty());
  try {
    fig_plot(Value(List{}));
    FAIL() << "no error";
  } catch (const TypeError& e) {
    EXPECT_NE(std::string(e.what()).find("'pp'"), std::string::npos);
  }
  EXPECT_TRUE(open_figures().empty());
}

TEST_F(Charts, RawDataView) {
  auto request = [](Dict data) {
    return Value(Dict{{"loop_info", Dict{{"loop_name", "TIC-2"}, {"loop_id", 7}}}, {"loop_data", data}});
  };
  struct Case {
    Dict data;
    std::vector<std::string> titles;
  };
  FloatArray long_pv(30000, 1.0);
  const Case cases[] = {
      {Dict{{"SP", FloatArray{1, 2}}, {"OP", FloatArray{3, 4}}, {"PV", long_pv}},
       {"7, TIC-2, PV and SP", "7, TIC-2, OP"}},
      {Dict{{"SP", FloatArray{1}}, {"OP", FloatArray{3}}, {"PV", FloatArray{2}}, {"MODE", Value()}, {"WPV", List{}}},
       {"7, TIC-2, PV and SP", "7, TIC-2, OP"}},
      {Dict{{"SP", FloatArray{1}}, {"OP", FloatArray{3}}, {"PV", FloatArray{2}}, {"MODE", IntArray{1, 1}}},
       {"7, TIC-2, PV and SP", "7, TIC-2, OP", "7, TIC-2, MODE"}},
      {Dict{{"SP", FloatArray{1}}, {"OP", FloatArray{3}}, {"PV", FloatArray{2}}, {"WPV", List{Value(5.0)}},
            {"MODE", List{Value(1)}}},
       {"7, TIC-2, PV and SP", "7, TIC-2, OP", "7, TIC-2, MODE", "7, TIC-2, WPV"}},
  };
  for (const Case& c : cases) {
    const Dict pp = raw_data_view(request(c.data));
    EXPECT_EQ(pp.keys(), c.titles);
    EXPECT_EQ(pp.get("7, TIC-2, PV and SP").dict().keys(), (std::vector<std::string>{"PV", "SP"}));
  }
  // Only the first 28800 samples are drawn; SP shorter than PV is drawn over
  // its own length.
  const Value first = request(cases[0].data);
  const Dict pp = raw_data_view(first);
  EXPECT_EQ(pp.get("7, TIC-2, PV and SP").dict().get("PV").list()[0].size(), 28800u);
  plot_data(first);
  EXPECT_TRUE(open_figures().empty());
  EXPECT_TRUE(fs::exists(dir_ / "7_data.png"));

  try {
    plot_data(Value(Dict{{"loop_info", Dict{{"loop_id", 7}}}, {"loop_data", Dict{}}}));
    FAIL() << "no error";
  } catch (const KeyError& e) {
    EXPECT_STREQ(e.what(), "'loop_name'");
  }
  EXPECT_TRUE(open_figures().empty());
  EXPECT_THROW(plot_data(Value()), TypeError);
}

TEST_F(Charts, LayoutKeepsTextsInsideAndApart) {
  Dict result = small_result();
  // A message as long as the example day's, which is wider than the figure.
  result.set("Monitor_Res_Msg_EN",
             "The loop is automatic. PV and SP are unbiased. The loop is severely oscillating, with a typical "
             "oscillation period of about 6min57sec. ");
  result.set("LOOP_oscillation_score", 6.238985507246377);
  plot_results2(small_info(), result, 0, kN);
  for (const auto& fig : open_figures()) {
    SCOPED_TRACE(fig->name);
    const FigureLayout fl = layout_figure(*fig, settings());
    EXPECT_EQ(fl.width_px, fig->width_in * 100);
    std::vector<Rect> texts;
    for (const AxesLayout& al : fl.axes) {
      for (const TextLine& t : al.title) {
        EXPECT_GE(t.x, 0);
        EXPECT_LE(t.x + t.width_px, fl.width_px);
        texts.push_back(t.box());
      }
      for (const Tick& t : al.yticks)
        if (t.label) texts.push_back(t.label->box());
      for (const Tick& t : al.xticks)
        if (t.label) texts.push_back(t.label->box());
    }
    for (std::size_t i = 0; i < texts.size(); ++i)
      for (std::size_t j = i + 1; j < texts.size(); ++j) EXPECT_FALSE(texts[i].intersects(texts[j])) << i << " " << j;
  }
  // The comprehensive title's fourth line is set smaller than the others.
  const FigureLayout fl = layout_figure(*open_figures()[0], settings());
  ASSERT_EQ(fl.axes[0].title.size(), 4u);
  EXPECT_LT(fl.axes[0].title[3].size_px, fl.axes[0].title[0].size_px);
}

// A tick label gives way only where its glyphs would meet another label's:
// the lowest label of a signal axes 18 px above the "100" of the score axes
// below it stays; one whose digits would touch that "100" is left out.
TEST_F(Charts, TickLabelsStayUnlessTheirInkMeets) {
  struct Case {
    double lo;           // OP swings from lo to lo + 6.7
    std::string lowest;  // the lowest tick of the signal axes
    bool kept;           // the ticks stand 17.2, 13.5, 11.6 and 9.7 px apart
  };
  const Case cases[] = {
      {43.6, "44", true},
      {43.8, "44", true},
      {43.9, "44", false},
      {30.0, "30", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lo);
    close_all();
    Dict result = small_result();
    FloatArray op(kN);
    for (int i = 0; i < kN; ++i) op[static_cast<std::size_t>(i)] = c.lo + 6.7 * (i % 2);
    result.set("OP", op);
    auto_socre_plot(small_info(), result, 0, kN);
    const FigureLayout fl = layout_figure(only_figure(), settings());
    const Tick& lowest = fl.axes[0].yticks.front();
    const Tick& hundred = fl.axes[1].yticks.back();
    ASSERT_EQ(tick_text(lowest.value, 1.0, false), c.lowest);
    ASSERT_TRUE(hundred.label.has_value());
    ASSERT_EQ(hundred.label->text, "100");
    EXPECT_EQ(lowest.label.has_value(), c.kept) << "the two ticks stand " << hundred.pos - lowest.pos << " px apart";
    if (c.kept) {
      EXPECT_FALSE(lowest.label->box().intersects(hundred.label->box()));
    }
  }
}

// The drawn box of a text is where its glyphs put ink in the PNG.
TEST_F(Charts, DrawnBoxesHoldTheInk) {
  Figure& fig = new_figure(6, 3, "w", false);
  auto gs = make_grid(1, 1);
  Axes& ax = fig.add_subplot(cell(gs, 0));
  ax.plot({0, 1}, {0, 1}, "l");
  ax.set_title("Hg 回路 100", 30);
  const FigureLayout fl = layout_figure(fig, settings());
  const Rect box = fl.axes[0].title[0].box();
  const auto files = show();
  ASSERT_EQ(files.size(), 1u);
  // Rows and columns holding ink (any channel below 0.5) above the axes box.
  const std::string ink = test_support::command_output(
      "/usr/bin/python3 -c \"import matplotlib.image as m, numpy as np; a = m.imread('" + files[0].string() +
      "')[:" + std::to_string(static_cast<int>(fl.axes[0].box.y) - 2) +
      ", :, :3].min(2) < 0.5; r = np.where(a.any(1))[0]; c = np.where(a.any(0))[0]; "
      "print(r.min(), r.max() + 1, c.min(), c.max() + 1)\"");
  std::istringstream in(ink);
  double top = 0, bottom = 0, left = 0, right = 0;
  ASSERT_TRUE(in >> top >> bottom >> left >> right) << ink;
  EXPECT_NEAR(top, box.y, 1.5);
  EXPECT_NEAR(bottom, box.bottom(), 1.5);
  EXPECT_NEAR(left, box.x, 1.5);
  EXPECT_NEAR(right, box.right(), 1.5);
}

// A short dip of a score in a long series shows in its band as matplotlib's
// antialiased fill shows it: the band turns lighter where the dip is.
TEST_F(Charts, ShortDipsLightenTheBand) {
  constexpr std::size_t kDay = 86400;
  Dict result = small_result();
  FloatArray op(kDay);
  for (std::size_t i = 0; i < kDay; ++i) op[i] = 30 + std::sin(0.01 * static_cast<double>(i));
  IntArray full(kDay, 100), dipped(kDay, 100);
  struct Dip {
    std::size_t start, length;  // about 1.2 and 1.5 pixel columns
  };
  const Dip dips[] = {{30000, 120}, {60000, 150}};
  for (const Dip& d : dips)
    for (std::size_t i = d.start; i < d.start + d.length; ++i) dipped[i] = 1;
  result.set("OP", op);
  result.set("auto_est_score_array", full);
  result.set("OP_saturation_array", dipped);
  auto_socre_plot(small_info(), result, 0, static_cast<int64_t>(kDay));
  const FigureLayout fl = layout_figure(only_figure(), settings());
  const auto files = show();
  ASSERT_EQ(files.size(), 1u);

  // The green channel along one row of a score axes, inside its box.
  auto green_row = [&](const AxesLayout& al) {
    const int row = static_cast<int>(al.box.y + 0.3 * al.box.h);
    const std::string text = test_support::command_output(
        "/usr/bin/python3 -c \"import matplotlib.image as m; a = m.imread('" + files[0].string() + "'); print(*a[" +
        std::to_string(row) + ", :, 1])\"");
    std::istringstream in(text);
    std::vector<double> g;
    for (double v; in >> v;) g.push_back(v);
    return g;
  };
  const AxesLayout& plain = fl.axes[1];
  const AxesLayout& saturation = fl.axes[3];
  const std::vector<double> g_plain = green_row(plain), g_sat = green_row(saturation);
  ASSERT_EQ(g_plain.size(), static_cast<std::size_t>(fl.width_px));
  ASSERT_EQ(g_sat.size(), g_plain.size());
  const auto first = static_cast<std::size_t>(plain.px(0) + 2), last = static_cast<std::size_t>(plain.px(kDay - 1) - 2);
  const double band = g_plain[first + 100];
  // The band without dips is one colour (grid lines under it only darken it).
  for (std::size_t x = first; x <= last; ++x) EXPECT_LE(g_plain[x], band + 0.02) << x;
  for (const Dip& d : dips) {
    SCOPED_TRACE(d.length);
    const double centre = saturation.px(static_cast<double>(d.start) + d.length / 2.0);
    double lightest = 0;
    for (auto x = static_cast<std::size_t>(centre - 2); x <= static_cast<std::size_t>(centre + 2); ++x)
      lightest = std::max(lightest, g_sat[x]);
    EXPECT_GT(lightest, band + 0.2);
  }
}

// Scores far beyond the fixed range of a score axes (hand-edited, or from
// another tool) show as the axes' range shows them: a stretch far above fills
// the band up to the top of the panel, one far below leaves it empty, and the
// samples around keep their heights. Also on a panel so tall (at 300 dpi)
// that the pixel of the largest double would lie past the largest double.
TEST_F(Charts, ScoresBeyondTheRangeFillTheBandToTheEdge) {
  struct Case {
    double value;  // samples 6 to 13
    double dpi;
  };
  const Case cases[] = {{1e9, 100}, {1e308, 100}, {-1e308, 100}, {DBL_MAX, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " at " << c.dpi << " dpi");
    settings().dpi = c.dpi;
    Dict result = small_result();
    FloatArray score(kN);
    for (int i = 0; i < kN; ++i) score[static_cast<std::size_t>(i)] = i >= 6 && i < 14 ? c.value : (3 + 7 * i) % 101;
    result.set("comprehensive_score_array", score);
    comprehensive_score_plot(small_info(), result, 0, kN);
    const AxesLayout al = layout_figure(only_figure(), settings()).axes[1];
    const auto files = show();
    ASSERT_EQ(files.size(), 1u);
    const int samples[] = {2, 8, 12, 17};
    std::vector<double> xs;
    for (int sample : samples) xs.push_back(al.px(sample));
    const std::vector<ColumnInk> ink = column_ink(files[0], al, xs, "r - g > 0.2");
    for (std::size_t k = 0; k < xs.size(); ++k) {
      SCOPED_TRACE(samples[k]);
      const double v = score[static_cast<std::size_t>(samples[k])];
      const double top = v > 100 ? al.box.y : v < 0 ? NAN : al.py(v);
      EXPECT_EQ(misplaced_ink(ink[k], top, al.box.bottom(), 2 * c.dpi / 100, al.legend ? al.legend->box : Rect{}),
                "");
    }
  }
}

// A line through values far beyond the fixed range of its axes leaves the
// panel where it crosses the edge and comes back where it crosses again, as
// the range shows it: not a ramp towards some far point, and not missing.
TEST_F(Charts, LinesBeyondTheRangeRunToTheEdge) {
  for (double huge : {1e9, 1e308, DBL_MAX}) {
    SCOPED_TRACE(huge);
    Figure& fig = new_figure(6, 3, "w", false);
    Axes& ax = fig.add_subplot(cell(make_grid(1, 1), 0));
    ax.plot({0, 1, 2, 3, 4, 5, 6}, {50, 50, 150, huge, -huge, 50, 50}, "l");
    ax.set_ylim(0, 100);
    const AxesLayout al = layout_figure(fig, settings()).axes[0];
    const auto files = show();
    ASSERT_EQ(files.size(), 1u);
    struct Probe {
      double x, from, to;  // the data heights the ink covers there; NaN: none
      double tol;          // pixels
    };
    const Probe probes[] = {
        {0.5, 50, 50, 3},      // level
        {1.25, 75, 75, 6},     // rising out of the top, a quarter of the way to 150
        {2.5, NAN, NAN, 3},    // above the panel
        {3.5, 100, 0, 3},      // from far above to far below: across the whole panel
        {4.5, NAN, NAN, 3},    // below; it comes back in straight up at 5
        {5.5, 50, 50, 3},      // level
    };
    std::vector<double> xs;
    for (const Probe& p : probes) xs.push_back(al.px(p.x));
    const std::vector<ColumnInk> ink = column_ink(files[0], al, xs, "b - r > 0.3");
    for (std::size_t k = 0; k < xs.size(); ++k) {
      const Probe& p = probes[k];
      SCOPED_TRACE(p.x);
      EXPECT_EQ(misplaced_ink(ink[k], std::isnan(p.from) ? NAN : al.py(p.from), al.py(p.to), p.tol), "");
    }
  }
}

// The PNGs state the 100 dpi they are drawn at: a pHYs chunk of 3937 pixels
// per metre both ways, before the image data, with a good CRC.
TEST_F(Charts, PngsStateTheirResolution) {
  oscillation_plot(small_info(), small_result(), 0, kN);
  const auto files = show();
  ASSERT_EQ(files.size(), 1u);
  const std::string chunks = test_support::command_output(
      "/usr/bin/python3 -c \"import struct, zlib\n"
      "d = open('" + files[0].string() + "', 'rb').read(); i = 8\n"
      "while i < len(d):\n"
      "  n, = struct.unpack('>I', d[i:i + 4]); t = d[i + 4:i + 8].decode()\n"
      "  ok = zlib.crc32(d[i + 4:i + 8 + n]) == struct.unpack('>I', d[i + 8 + n:i + 12 + n])[0]\n"
      "  print(t, struct.unpack('>IIB', d[i + 8:i + 17]) if t == 'pHYs' else n > 0, ok)\n"
      "  i += 12 + n\"");
  EXPECT_EQ(chunks.rfind("IHDR True True\npHYs (3937, 3937, 1) True\n", 0), 0u) << chunks;
  EXPECT_NE(chunks.find("IDAT True True\n"), std::string::npos) << chunks;
  EXPECT_TRUE(chunks.ends_with("IEND False True\n")) << chunks;
}

// Drawing does not write the environment figure after figure: PLplot's font
// variable is set with the first figure and again only when the host has
// chosen another family.
TEST_F(Charts, DrawingLeavesTheEnvironmentAlone) {
  oscillation_plot(small_info(), small_result(), 0, kN);
  ASSERT_EQ(show().size(), 1u);
  const int after_first = font_variable_writes;
  for (int k = 0; k < 3; ++k) {
    oscillation_plot(small_info(), small_result(), 0, kN);
    diagnosis_plot_1(small_info(), small_result(), 0, 0);
    ASSERT_EQ(show().size(), 2u);
  }
  EXPECT_EQ(font_variable_writes, after_first);
  EXPECT_STREQ(std::getenv("PLPLOT_FREETYPE_SANS_FAMILY"), "Noto Sans CJK SC");

  settings().font_sans_serif = {"DejaVu Sans"};
  for (int k = 0; k < 2; ++k) {
    diagnosis_plot_1(small_info(), small_result(), 0, 0);
    ASSERT_EQ(show().size(), 1u);
  }
  EXPECT_EQ(font_variable_writes, after_first + 1);
  EXPECT_STREQ(std::getenv("PLPLOT_FREETYPE_SANS_FAMILY"), "DejaVu Sans");
}

// Ticks come out finite and few for any finite range: numbers too small to
// have a power of ten near them, ranges wider than the largest double, mixed
// signs; a range without width has none.
TEST(ChartLayout, TicksForAnyFiniteRange) {
  struct Case {
    double lo, hi;
    int nbins;
    std::size_t at_least;
  };
  const Case cases[] = {
      {0, 6e-310, 9, 4},
      {-1e-310, 3e-310, 5, 3},
      {5e-324, 2e-323, 9, 2},
      {0, 5e-324, 1, 1},
      {-1e308, 1e308, 9, 3},
      {-DBL_MAX, DBL_MAX, 1, 1},
      {1e308, DBL_MAX, 4, 2},
      {-DBL_MAX, -1e300, 9, 2},
      {-3, 7, 9, 5},
      {1, 1, 9, 0},
      {-0.0, 0.0, 9, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lo) + " " + std::to_string(c.hi));
    const std::vector<double> t = nice_ticks(c.lo, c.hi, c.nbins);
    EXPECT_GE(t.size(), c.at_least);
    EXPECT_LE(t.size(), static_cast<std::size_t>(c.nbins) + 2);
    for (std::size_t i = 0; i < t.size(); ++i) {
      EXPECT_TRUE(std::isfinite(t[i]));
      if (i > 0) {
        EXPECT_LT(t[i - 1], t[i]);
      }
    }
  }
  // Numbers too small to tell apart get the view of a range about zero;
  // limits stay finite.
  struct Limits {
    double lo, hi, view_lo, view_hi;
  };
  const Limits limits[] = {
      {0, 6e-310, -0.055, 0.055},          {-1e308, 1e308, -1.1e308, 1.1e308},
      {-DBL_MAX, DBL_MAX, -DBL_MAX, DBL_MAX}, {2.0, 2.0, 1.89, 2.11},
      {0, 0, -0.055, 0.055},               {0, 10, -0.5, 10.5},
  };
  for (const Limits& l : limits) {
    const auto [lo, hi] = view_limits(l.lo, l.hi);
    EXPECT_DOUBLE_EQ(lo, l.view_lo) << l.lo << " " << l.hi;
    EXPECT_DOUBLE_EQ(hi, l.view_hi) << l.lo << " " << l.hi;
  }
  EXPECT_EQ(tick_text(1e308, 5e307, false), "1e+308");
  EXPECT_EQ(tick_text(-2.5e307, 2.5e307, false), "-2.5e+307");
  EXPECT_EQ(tick_text(1.00000000000002, 2e-14, false), "1.00000000000002");
}

// A request whose series hold only subnormal or huge numbers is laid out
// with a few finite ticks and short labels on every axes.
TEST_F(Charts, RawViewOfExtremeNumbers) {
  FloatArray op(40), pv(40), sp(40);
  for (std::size_t i = 0; i < 40; ++i) {
    op[i] = static_cast<double>(i % 7) * 1e-310;
    pv[i] = i % 2 ? -1e308 : DBL_MAX;
    sp[i] = 5e-324;
  }
  fig_plot(raw_data_view(Value(Dict{{"loop_info", Dict{{"loop_name", "SUB"}, {"loop_id", 31}}},
                                    {"loop_data", Dict{{"SP", sp}, {"OP", op}, {"PV", pv}}}})));
  const FigureLayout fl = layout_figure(only_figure(), settings());
  ASSERT_EQ(fl.axes.size(), 2u);
  for (const AxesLayout& al : fl.axes) {
    EXPECT_TRUE(std::isfinite(al.y0) && std::isfinite(al.y1) && al.y0 < al.y1);
    ASSERT_GE(al.yticks.size(), 2u);
    EXPECT_LE(al.yticks.size(), 11u);
    for (const Tick& t : al.yticks) {
      EXPECT_TRUE(std::isfinite(t.pos));
      if (t.label) {
        EXPECT_LE(t.label->text.size(), 8u) << t.label->text;
      }
    }
    for (const auto& path : al.lines[0])
      for (const auto& [x, y] : path) EXPECT_TRUE(std::isfinite(x) && std::isfinite(y));
  }
  EXPECT_EQ(show().size(), 1u);
}

TEST(ChartLayout, TicksAndReduction) {
  EXPECT_EQ(nice_ticks(0, 100, 1), (std::vector<double>{0, 100}));
  EXPECT_EQ(nice_ticks(-4320, 90719, 9), (std::vector<double>{0, 20000, 40000, 60000, 80000}));
  EXPECT_EQ(nice_ticks(0.95, 1.05, 4), (std::vector<double>{0.95, 0.975, 1.0, 1.025, 1.05}));
  EXPECT_EQ(tick_text(-0.0, 0.5, false), "0.0");
  EXPECT_EQ(tick_text(-2.5, 2.5, false), "-2.5");
  EXPECT_EQ(tick_text(-2.5, 2.5, true), "\u22122.5");
  EXPECT_EQ(tick_text(20000, 20000, false), "20000");

  // 86,400 samples on 1000 pixel columns: at most four points a column, and
  // each column keeps its extremes.
  std::vector<double> x(86400), y(86400);
  for (std::size_t i = 0; i < x.size(); ++i) {
    x[i] = 1000.0 * static_cast<double>(i) / 86400.0;
    y[i] = std::sin(0.01 * static_cast<double>(i)) + (i == 43210 ? 5.0 : 0.0);
  }
  const auto paths = reduce_to_columns(x, y);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_LE(paths[0].size(), 4000u);
  EXPECT_EQ(paths[0].front().first, 0.0);
  EXPECT_EQ(paths[0].back().first, x.back());
  double top = -1e9;
  for (const auto& p : paths[0]) top = std::max(top, p.second);
  EXPECT_EQ(top, y[43210]);

  y[500] = std::nan("");
  EXPECT_EQ(reduce_to_columns(x, y).size(), 2u);
}

TEST_F(Charts, ShowWritesPngAndSvg) {
  auto png_size_and_ink = [](const fs::path& p) {
    return test_support::command_output(
        "/usr/bin/python3 -c \"import matplotlib.image as m; a = m.imread('" + p.string() +
        "'); print(a.shape[1], a.shape[0], int((a[:, :, :3].sum(2) < 2.9).sum() > 5000))\"");
  };
  oscillation_plot(small_info(), small_result(), 0, kN);
  diagnosis_plot_1(small_info(), small_result(), 0, 0);
  const auto files = show();
  EXPECT_TRUE(open_figures().empty());
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0], dir_ / "7_oscillation.png");
  EXPECT_EQ(png_size_and_ink(files[0]), "1000 600 1\n");
  EXPECT_EQ(png_size_and_ink(files[1]), "800 800 1\n");

  settings().svg = true;
  comprehensive_score_plot(small_info(), small_result(), 0, kN);
  const auto svg = show();
  ASSERT_EQ(svg.size(), 1u);
  std::ifstream in(svg[0]);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("width=\"1000\" height=\"900\" viewBox=\"0 0 1000 900\""), std::string::npos);
  std::size_t paths = 0;
  for (std::size_t at = 0; (at = text.str().find("<path", at)) != std::string::npos; ++at) ++paths;
  EXPECT_GT(paths, 100u);

  // A loop_id that looks like a path stays a file name inside the folder;
  // two figures of one name do not overwrite each other.
  settings().svg = false;
  const Dict odd{{"loop_name", "x"}, {"loop_id", "../../up"}};
  diagnosis_plot_1(odd, small_result(), 0, 0);
  diagnosis_plot_1(odd, small_result(), 0, 0);
  const auto odd_files = show();
  ASSERT_EQ(odd_files.size(), 2u);
  EXPECT_EQ(odd_files[0], dir_ / "_.._.._up_diagnosis.png");
  EXPECT_EQ(odd_files[1], dir_ / "_.._.._up_diagnosis_2.png");

  // Nothing but the figures is left in the folder.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"7_comprehensive.svg", "7_diagnosis.png", "7_oscillation.png",
                                             "_.._.._up_diagnosis.png", "_.._.._up_diagnosis_2.png"}));
}
