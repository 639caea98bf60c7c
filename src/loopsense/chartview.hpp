#pragma once
// Result charts: figures of a loop's signals, scores and valve diagnosis.
//
// Every chart function builds one new figure in the registry of open figures
// (chartfigure.hpp), leaves it open as the current figure and returns
// nothing; nothing is caught, so a failure leaves the partly drawn figure
// open. show() writes the open figures to settings().output_dir and closes
// them. The functions share process-wide state (settings, registry): calls
// must not overlap.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "loopsense/chartfigure.hpp"
#include "loopsense/chartsettings.hpp"
#include "loopsense/core/value.hpp"

namespace loopsense::chartview {

// Stacked line subplots, one per entry of pp ({title: {label: [y] or [x, y]}}),
// in a figure 10 wide and 3 high per subplot. pp must be exactly a dict
// (TypeError naming pp); an empty pp leaves an empty figure open and raises
// ValueError; a line entry of neither one nor two elements raises
// AssertionError.
void fig_plot(const Value& pp);

// The raw signals of a request-shaped dictionary (loop_info with loop_name
// and loop_id, loop_data with SP, OP, PV and optional MODE, WPV), the first
// 28800 samples of each, through fig_plot; then show(). MODE and WPV given as
// arrays count as present when they hold any value, as lists do.
void plot_data(const Value& pid_dict);
// The subplot dictionary plot_data hands to fig_plot; every error of reading
// pid_dict happens here, before any figure exists.
Dict raw_data_view(const Value& pid_dict);
// The figure of plot_data, named <loop_id>_data and left open without
// show(), for a host that writes the figures itself.
void plot_data_figure(const Value& pid_dict);

// Score charts over the samples index1 .. index2 - 1 (slice rules for the
// series; the sample numbers themselves as abscissae).
void auto_socre_plot(const Dict& loop_info, const Dict& loop_result, int64_t index1, int64_t index2);
void oscillation_plot(const Dict& loop_info, const Dict& loop_result, int64_t index1, int64_t index2);
void PV_bias_benchmark_plot(const Dict& loop_info, const Dict& loop_result, int64_t index1, int64_t index2);
void comprehensive_score_plot(const Dict& loop_info, const Dict& loop_result, int64_t index1,
                              int64_t index2);
// The valve-diagnosis display as four panels; loop_info and the window are
// not used (loop_id only names the figure's file when present).
void diagnosis_plot_1(const Dict& loop_info, const Dict& loop_result, int64_t index1, int64_t index2);
// The five figures above in the order comprehensive, auto, bias and
// benchmark, oscillation, diagnosis.
void plot_results2(const Dict& loop_info, const Dict& loop_result, int64_t index1, int64_t index2);

// The keys diagnosis_plot_1 reads.
extern const char* const kDiagnosisKeys[9];

// Writes every open figure to settings().output_dir (created when missing) as
// <figure name>.png, or .svg when settings().svg, and closes them. Each file
// is drawn in memory and reaches the output folder through
// write_file_atomically (whole or not at all). Returns the
// files written, in the order of the figures; a figure without area is closed
// unwritten. A failure raises OSError and
// leaves the figures not yet written open.
std::vector<std::filesystem::path> show();

}  // namespace loopsense::chartview
