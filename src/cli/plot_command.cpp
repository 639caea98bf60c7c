// `loopsense plot RESPONSE.json --out DIR [--from I] [--to J] [--svg]`: the
// result figures of a response (the diagnosis figure only when the response
// holds the valve diagnosis), over the samples [I, J) by Python's slice rules.
// `loopsense plot --request REQUEST.json --out DIR [--svg]`: the raw-data view
// of a request. Figures are written to DIR; the files written are listed on
// stderr, for both.

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "command.hpp"
#include "loopsense/chartview.hpp"
#include "loopsense/core/errors.hpp"
#include "loopsense/core/json.hpp"
#include "loopsense/internal/core/pyhelpers.hpp"

namespace loopsense::cli {
namespace {

namespace cv = loopsense::chartview;

struct PlotOptions {
  std::string response_path;
  std::string request_path;
  std::string out_dir;
  std::optional<int64_t> from, to;
  bool svg = false;
};

// The JSON object of a file, or the exit code of the failure.
std::optional<Value> read_object(const std::string& path, int& code) {
  std::string text, error;
  if (!read_file(path, text, error)) {
    code = fail("cannot read '" + path + "': " + error);
    return std::nullopt;
  }
  try {
    Value v = parse_json(text);
    if (v.is_dict()) return v;
    code = fail(path + ": not a JSON object");
  } catch (const Error& e) {
    code = fail(path + ": " + one_line(e.what()));
  }
  return std::nullopt;
}

// Whether the response holds the valve diagnosis: every series the diagnosis
// figure draws is there and holds values (a response assessed without the
// diagnosis holds them as empty lists).
bool holds_diagnosis(const Dict& result) {
  return std::all_of(std::begin(cv::kDiagnosisKeys), std::end(cv::kDiagnosisKeys), [&](const char* k) {
    const Value* v = result.find(k);
    return v != nullptr && (v->is_array() || v->is_list()) && v->size() > 0;
  });
}

// The record scores that the figures' titles write as numbers, in the order
// the figures read them. An assessment that stopped early leaves them null.
constexpr const char* kTitleNumbers[] = {"Three_Sigma_num",      "device_load_score", "mode_est_auto_rate",
                                         "OP_saturation_score",  "PV_bias_score",     "PV_oscillation_score",
                                         "OP_oscillation_score"};

// Why the figures of a response cannot be drawn, when a score they write is
// not a number; empty when all are.
std::string unusable_score(const Dict& response, const Dict& info, const Dict& result) {
  for (const char* key : kTitleNumbers) {
    const Value* v = result.find(key);
    if (v == nullptr || v->is_number() || v->is_bool()) continue;
    std::string why = std::string(key) + (v->is_null() ? " is null" : " is not a number (" + py_type_name(*v) + ")");
    if (const std::string stop = early_stop(response); !stop.empty()) why += " (" + stop + ")";
    return loop_named(info) + why + "; nothing to draw";
  }
  return {};
}

std::string describe(const Error& e) {
  if (std::string(e.kind()) == "KeyError") return std::string("missing key ") + e.what();
  return std::string(e.kind()) + ": " + one_line(e.what());
}

// Writes the open figures to the output folder; the exit code.
int write_figures() {
  try {
    for (const auto& file : cv::show()) std::cerr << "wrote " << escape_controls(file.string()) << '\n';
  } catch (const Error& e) {
    cv::close_all();
    return fail(one_line(e.what()), kOutputFailed);
  }
  return 0;
}

int run_plot(const PlotOptions& options) {
  cv::settings().output_dir = options.out_dir;
  cv::settings().svg = options.svg;
  int code = kBadInput;
  if (!options.request_path.empty()) {
    const auto request = read_object(options.request_path, code);
    if (!request) return code;
    try {
      cv::plot_data_figure(*request);
    } catch (const Error& e) {
      cv::close_all();
      return fail(options.request_path + ": " + describe(e));
    }
    return write_figures();
  }
  const auto response = read_object(options.response_path, code);
  if (!response) return code;
  return draw_result_figures(*response, options.out_dir, options.svg, options.from, options.to);
}

}  // namespace

std::string loop_named(const Dict& info) {
  const Value* id = info.find("loop_id");
  return id ? "loop " + escape_controls(py_str(*id)) + ": " : std::string();
}

std::string early_stop(const Dict& response) {
  const Value* state = response.find("tasks_state_all");
  if (state == nullptr || !state->is_dict()) return {};
  const Dict& s = state->dict();
  const Value* flow = s.find("work_flow_ctrl");
  if (flow == nullptr || !flow->is_number() || flow->as_float() < 2) return {};
  // The validity and mode checks stop on an error (a record too short) or a
  // warning (PV never moves, no usable sample): name whichever is set.
  const auto code = [&s](const char* key) -> std::string {
    const Value* v = s.find(key);
    if (v == nullptr || !v->is_number() || v->as_float() == 0) return {};
    return py_str(*v);
  };
  const std::string error = code("error_code_all"), warning = code("warning_code_all");
  std::string text = "the assessment stopped early";
  if (!error.empty()) text += " with error code " + error;
  if (!warning.empty()) text += (error.empty() ? " with" : " and") + std::string(" warning code ") + warning;
  return text;
}

int draw_result_figures(const Value& response, const std::string& out_dir, bool svg, std::optional<int64_t> from,
                        std::optional<int64_t> to) {
  cv::settings().output_dir = out_dir;
  cv::settings().svg = svg;
  if (!response.is_dict()) return fail("there is no response to draw");
  const Dict& r = response.dict();
  for (const char* key : {"loop_info", "tasks_return_all"}) {
    if (!r.contains(key))
      return fail(std::string("the response has no '") + key + "'" +
                  (r.contains("loop_data") ? " (for a request use --request)" : ""));
    if (!r.get(key).is_dict()) return fail(std::string("the response's '") + key + "' is not an object");
  }
  const Dict& info = r.get("loop_info").dict();
  const Dict& result = r.get("tasks_return_all").dict();
  const Value* pv = result.find("PV");
  if (pv == nullptr || !(pv->is_array() || pv->is_list())) return fail("the response has no series 'PV'");

  // The window by slice rules, as absolute sample numbers.
  const auto n = static_cast<int64_t>(pv->size());
  auto bound = [n](int64_t i) { return i < 0 ? std::max<int64_t>(0, i + n) : std::min(i, n); };
  const int64_t index1 = bound(from.value_or(0)), index2 = bound(to.value_or(n));
  if (index2 <= index1)
    return fail("the window [" + std::to_string(from.value_or(0)) + ", " + std::to_string(to.value_or(n)) +
                ") holds none of the " + std::to_string(n) + " samples");

  if (const std::string why = unusable_score(r, info, result); !why.empty()) return fail(why);

  const bool diagnosis = holds_diagnosis(result);
  try {
    if (diagnosis) {
      cv::plot_results2(info, result, index1, index2);
    } else {
      cv::comprehensive_score_plot(info, result, index1, index2);
      cv::auto_socre_plot(info, result, index1, index2);
      cv::PV_bias_benchmark_plot(info, result, index1, index2);
      cv::oscillation_plot(info, result, index1, index2);
    }
  } catch (const Error& e) {
    cv::close_all();
    return fail(describe(e));
  }
  // What was drawn is told once it is written.
  const int code = write_figures();
  if (code == 0 && !diagnosis)
    std::cerr << "loopsense: note: the response holds no valve diagnosis; four figures drawn\n";
  return code;
}

Command add_plot_command(CLI::App& app, Runner& runner) {
  auto options = std::make_shared<PlotOptions>();
  CLI::App* sub = app.add_subcommand("plot", "Draw the result figures of a response, or the raw view of a request");
  auto* response = sub->add_option("RESPONSE", options->response_path, "a response of assess, a JSON file");
  auto* request = sub->add_option("--request", options->request_path, "draw the raw signals of this request instead")
                      ->type_name("REQUEST.json");
  response->excludes(request);
  sub->add_option("--out", options->out_dir, "the folder the figures are written to (created when missing)")
      ->required()
      ->type_name("DIR")
      ->check(CLI::Validator([](std::string& s) { return s.empty() ? std::string("needs a folder name") : ""; }, ""));
  auto* from = sub->add_option_function<int64_t>(
                      "--from", [options](int64_t i) { options->from = i; }, "first sample of the window (default 0)")
                   ->type_name("I");
  auto* to = sub->add_option_function<int64_t>(
                    "--to", [options](int64_t j) { options->to = j; }, "end of the window, exclusive (default: all)")
                 ->type_name("J");
  from->excludes(request);
  to->excludes(request);
  sub->add_flag("--svg", options->svg, "write SVG instead of PNG");
  sub->callback([options, &runner, response, request] {
    if (response->count() == 0 && request->count() == 0)
      throw CLI::RequiredError("RESPONSE or --request");
    runner = [options] { return run_plot(*options); };
  });
  return {sub, "loopsense plot RESPONSE.json --out DIR [--from I] [--to J] [--svg] | plot --request REQUEST.json --out DIR [--svg]"};
}

}  // namespace loopsense::cli
