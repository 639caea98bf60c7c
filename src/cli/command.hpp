// What the subcommands of the `loopsense` program share: exit codes, the
// one-line error report, file reading and the registration of each
// subcommand on the CLI11 application. Files are written whole or not at all
// with loopsense::write_file_atomically (core/atomic_file.hpp).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "loopsense/core/value.hpp"

namespace CLI {
class App;
}

namespace loopsense::cli {

inline constexpr int kBadInput = 2;
inline constexpr int kOutputFailed = 1;

// Prints "loopsense: MESSAGE" on stderr, its control characters escaped
// (loopsense::escape_controls), and returns `code`.
int fail(const std::string& message, int code = kBadInput);

// The text with every line break turned into a space and every other
// control character escaped.
std::string one_line(std::string text);

// Whether what was written to stdout reached it: flushed without error, and
// closing the output would report none either (a full device, a closed
// descriptor, a write error that shows only on close).
bool stdout_written();

// Reads the whole file into `text` in one buffer sized from the file.
bool read_file(const std::string& path, std::string& text, std::string& error);

// Sets the process's memory up for one job on `request_bytes` of request
// (process.cpp, the one process-level trick the command keeps).
void memory_for_one_job(std::size_t request_bytes);

// Set by a subcommand's parse callback: what to run once the command line
// has been read. Returns the exit code.
using Runner = std::function<int()>;

// A registered subcommand and its one-line usage ("loopsense assess ...").
struct Command {
  CLI::App* app = nullptr;
  std::string usage;
};

Command add_assess_command(CLI::App& app, Runner& runner);
Command add_fetch_command(CLI::App& app, Runner& runner);
Command add_plot_command(CLI::App& app, Runner& runner);

// "loop <id>: " as the lines about one response name its loop ("" without
// a loop_id).
std::string loop_named(const loopsense::Dict& loop_info);

// How the assessment behind a response stopped early, naming the code that
// stopped it ("the assessment stopped early with warning code 1"); empty
// when it ran through.
std::string early_stop(const loopsense::Dict& response);

// Draws the result figures of a response (a JSON object) into out_dir over
// the samples [from, to) by slice rules (default: all), with the diagnosis
// figure when the response holds it; returns the exit code.
int draw_result_figures(const loopsense::Value& response, const std::string& out_dir, bool svg,
                        std::optional<int64_t> from = std::nullopt, std::optional<int64_t> to = std::nullopt);

}  // namespace loopsense::cli
