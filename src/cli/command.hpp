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

// Reads the whole file into `text` in one buffer sized from the file.
bool read_file(const std::string& path, std::string& text, std::string& error);

// The command's memory, set up for one large job per process. Virtual
// machines charge tens of microseconds for each page the kernel hands out, so
// freed memory stays in the heap for reuse (large arrays included) instead of
// going back to the kernel, and the heap asks for transparent huge pages.
// Called first thing in main.
void keep_freed_memory();
// Grows the heap at once by about what a job on `input_bytes` of input needs,
// on huge pages where the kernel allows them.
void reserve_heap(std::size_t input_bytes);
// Keeps `v` alive until the process ends: large results are not taken apart
// piece by piece just before exit.
void keep_until_exit(loopsense::Value v);
// Flushes stdout and stderr and ends the process with `code` without
// freeing what is still held.
[[noreturn]] void exit_now(int code);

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

// Draws the result figures of a response (a JSON object) into out_dir over
// the samples [from, to) by slice rules (default: all), with the diagnosis
// figure when the response holds it; returns the exit code.
int draw_result_figures(const loopsense::Value& response, const std::string& out_dir, bool svg,
                        std::optional<int64_t> from = std::nullopt, std::optional<int64_t> to = std::nullopt);

}  // namespace loopsense::cli
