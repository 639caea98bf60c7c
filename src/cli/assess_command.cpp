// `loopsense assess REQUEST.json [--diagnosis] [--pid] [--out FILE] [--charts DIR] [--verbose]`:
// reads a request as JSON, assesses it and writes the response as JSON to
// stdout or FILE, then with --charts draws its result figures into DIR.
// The library's log lines and a short summary go to stderr, with --verbose
// also its echo of the raw mode and load entries.

#include <CLI/CLI.hpp>

#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "command.hpp"
#include "loopsense/internal/core/atomic_file.hpp"
#include "loopsense/core/errors.hpp"
#include "loopsense/core/json.hpp"
#include "loopsense/internal/core/pyhelpers.hpp"
#include "loopsense/loopdispatch.hpp"

namespace loopsense::cli {
namespace {

// The parsed command line, filled in by CLI11 through the shared pointer made in
// add_assess_command and read by run_assess after parsing; the optionals stay empty when --out or
// --charts is absent.
struct AssessOptions {
  std::string request_path;
  bool diagnosis = false;
  bool pid = false;
  bool verbose = false;
  std::optional<std::string> out_path;
  std::optional<std::string> charts_dir;
};

// What the JSON text held, in JSON's own words.
const char* json_kind(const loopsense::Value& v) {
  using Kind = loopsense::Value::Kind;
  switch (v.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return "a boolean";
    case Kind::Int:
    case Kind::Float: return "a number";
    case Kind::Str: return "a string";
    case Kind::Dict: return "an object";
    // Every kind not named above, which the message calls an array.
    default: return "an array";
  }
}

const loopsense::Value* find_in(const loopsense::Value& v, const char* key) {
  // A non-object yields no member rather than an error, so the summary can chain lookups through
  // missing or wrongly typed entries.
  if (!v.is_dict()) return nullptr;
  return v.dict().find(key);
}

// A value of the request or response as the summary shows it: its control
// characters escaped, so that a loop name cannot retitle or recolour the
// terminal.
std::string text_of(const loopsense::Value* v) {
  if (v == nullptr || v->is_null()) return "";
  return loopsense::escape_controls(loopsense::py_str(*v));
}

void print_summary(const loopsense::Value& request, const loopsense::Value& response) {
  using loopsense::Value;
  const Value* info = find_in(request, "loop_info");
  // Without loop_info both stay empty and the line reads "loop (unnamed)".
  const std::string name = info ? text_of(find_in(*info, "loop_name")) : "";
  const std::string id = info ? text_of(find_in(*info, "loop_id")) : "";
  std::ostringstream s;
  s << "loop " << (name.empty() ? "(unnamed)" : name);
  if (!id.empty()) s << " (ID " << id << ")";
  if (response.is_null()) {
    std::cerr << s.str() << ": no response\n";
    return;
  }
  const Value* state = find_in(response, "tasks_state_all");
  const Value* results = find_in(response, "tasks_return_all");
  // Sample count and sampling time are added only when tasks_state_all holds them, e.g. "loop pump
  // (ID 7): 1440 samples at 60 s".
  if (const Value* n = state ? find_in(*state, "data_length") : nullptr) s << ": " << text_of(n) << " samples";
  if (const Value* dst = state ? find_in(*state, "data_sampling_time") : nullptr)
    s << " at " << text_of(dst) << " s";
  std::cerr << s.str() << '\n';
  if (state != nullptr) {
    std::cerr << "  error code " << text_of(find_in(*state, "error_code_all")) << ", warning code "
              << text_of(find_in(*state, "warning_code_all")) << '\n';
  }
  if (results == nullptr) return;
  if (const Value* op_state = find_in(*results, "Loop_operating_state"); op_state && op_state->is_number()) {
    static const char* const kStates[] = {"invalid", "manual", "automatic"};
    // The number is truncated to an integer; 0, 1 and 2 index kStates, and any other value is
    // printed as its own text.
    const auto k = static_cast<int64_t>(op_state->as_float());
    std::cerr << "  operating state: " << (k >= 0 && k <= 2 ? kStates[k] : text_of(op_state).c_str());
    const std::string text = text_of(find_in(*results, "loop_state_str_EN"));
    if (!text.empty()) std::cerr << " (" << text << ")";
    std::cerr << '\n';
  }
  if (const Value* score = find_in(*results, "comprehensive_score"); score && !score->is_null())
    std::cerr << "  overall score: " << text_of(score) << '\n';
  for (const char* key : {"Monitor_Res_Msg_CN", "Monitor_Res_Msg_EN"}) {
    const std::string msg = text_of(find_in(*results, key));
    if (!msg.empty()) std::cerr << "  " << msg << '\n';
  }
}

int run_assess(const AssessOptions& options) {
  std::error_code size_error;
  const auto request_bytes = std::filesystem::file_size(options.request_path, size_error);
  // A file whose size cannot be read counts as zero bytes here; read_file reports the actual error
  // next.
  memory_for_one_job(size_error ? 0 : static_cast<std::size_t>(request_bytes));
  std::string text, error;
  if (!read_file(options.request_path, text, error))
    return fail("cannot read '" + options.request_path + "': " + error);

  loopsense::Value request;
  try {
    request = loopsense::parse_json(text);
  } catch (const loopsense::Error& e) {
    return fail(options.request_path + ": " + one_line(e.what()));
  }
  // The text is not read again: its memory serves the assessment.
  std::string().swap(text);
  // Valid JSON that is not an object, such as [1,2], is refused with exit code 2 and named by its
  // kind, "an array".
  if (!request.is_dict())
    return fail(options.request_path + ": the request is not a JSON object (got " +
                json_kind(request) + ")");

  loopsense::loopdispatch::AssessOptions assessment;
  assessment.diagnosis = options.diagnosis;
  assessment.pid = options.pid;
  // With --verbose the raw MODE and WPV entries are echoed to stderr; nullptr turns the echo off.
  assessment.echo = options.verbose ? &std::cerr : nullptr;
  // No workspace: one assessment needs no scratch kept between tasks, and
  // what one task frees the next reuses.
  assessment.workspace = nullptr;
  loopsense::Value response;
  try {
    // A refused request reports its error code, other loopsense errors name their kind, and any
    // other std::exception is an internal error; each exits with kBadInput, 2.
    response = loopsense::loopdispatch::loopsense_main(request, assessment);
  } catch (const loopsense::loopdispatch::CustomError& e) {
    return fail("request refused, error " + std::to_string(e.error_code) + ": " + one_line(e.what()));
  } catch (const loopsense::Error& e) {
    return fail(std::string(e.kind()) + ": " + one_line(e.what()));
  } catch (const std::exception& e) {
    return fail(std::string("internal error: ") + one_line(e.what()));
  }

  if (options.out_path) {
    try {
      // Written whole or not at all; a failure to write exits with kOutputFailed, 1, not the input
      // error code.
      loopsense::write_file_atomically(*options.out_path, [&response](const loopsense::ByteSink& sink) {
        loopsense::write_json(response, true, sink);
      });
    } catch (const loopsense::OSError& e) {
      return fail(e.what(), kOutputFailed);
    }
  } else {
    // write_json hands its text over in chunks, each written straight to std::cout.
    loopsense::write_json(response, true, [](std::string_view chunk) {
      std::cout.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    });
    // Checked after writing, since a full device or closed stdout may show only on flush or close.
    if (!stdout_written()) return fail("cannot write the response to stdout", kOutputFailed);
  }
  // The summary goes to stderr only once the response was written, so a failed output prints none.
  print_summary(request, response);
  if (!options.charts_dir) return 0;
  // An assessment that stopped early succeeded, but left no scores to chart.
  if (const std::string stop = response.is_dict() ? early_stop(response.dict()) : ""; !stop.empty()) {
    // Reached only when early_stop named a cause; the note names the loop from loop_info when it
    // is an object, and the exit code stays 0 since the assessment succeeded.
    const Value* info = response.dict().find("loop_info");
    std::cerr << "loopsense: note: " << (info && info->is_dict() ? loop_named(info->dict()) : std::string()) << stop
              << "; no charts drawn\n";
    return 0;
  }
  // Draws over all samples, not as SVG; its result is the command's exit code.
  return draw_result_figures(response, *options.charts_dir, false);
}

}  // namespace

Command add_assess_command(CLI::App& app, Runner& runner) {
  // Shared so that the option callbacks and the runner below, which outlive this call, all write
  // and read the same options.
  auto options = std::make_shared<AssessOptions>();
  CLI::App* sub = app.add_subcommand("assess", "Assess one loop: request JSON in, response JSON out");
  sub->add_option("REQUEST", options->request_path, "the request, a JSON file")->required();
  sub->add_flag("--diagnosis", options->diagnosis, "add the valve diagnosis");
  sub->add_flag("--pid", options->pid,
                "estimate the PID parameters over the free stretches of OP (response key gainfit)");
  sub->add_flag("--verbose", options->verbose, "also echo the raw MODE and WPV entries of the request to stderr");
  sub->add_option_function<std::string>(
         "--out", [options](const std::string& path) { options->out_path = path; },
         "write the response to FILE (whole or not at all) instead of stdout")
      ->type_name("FILE")
      ->check(CLI::Validator([](std::string& s) { return s.empty() ? std::string("needs a file name") : ""; },
                             ""));
  // As with --out, an empty name such as --charts "" is refused while the command line is parsed,
  // not later when the folder is used.
  sub->add_option_function<std::string>(
         "--charts", [options](const std::string& dir) { options->charts_dir = dir; },
         "then draw the result figures of the response into DIR")
      ->type_name("DIR")
      ->check(CLI::Validator([](std::string& s) { return s.empty() ? std::string("needs a folder name") : ""; },
                             ""));
  // Parsing only stores the work in runner; run_assess runs once the whole command line has been
  // read and the caller invokes runner.
  sub->callback([options, &runner] { runner = [options] { return run_assess(*options); }; });
  return {sub, "loopsense assess REQUEST.json [--diagnosis] [--pid] [--out FILE] [--charts DIR] [--verbose]"};
}

}  // namespace loopsense::cli
