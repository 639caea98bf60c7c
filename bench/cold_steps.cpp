// The steps of `loopsense assess REQUEST.json --diagnosis` (read, parse,
// assess, write to /dev/null) timed inside a fresh process, with the
// command's own memory set-up, from the first step to the last: what a fresh
// process pays for the work itself, its start-up (loading the program and its
// libraries) left out. bench/whole_command.sh runs it beside the command and
// the warm in-process figure, which splits the fresh process's time into
// start-up, cold steps and warm steps.
//
// Usage: cold_steps REQUEST.json [RUNS]   (RUNS further warm runs follow the
// first in the same process; prints one line of milliseconds per run)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "command.hpp"
#include "loopsense/core/json.hpp"
#include "loopsense/loopdispatch.hpp"

namespace {

double run_steps(const std::string& path, std::FILE* out) {
  const auto start = std::chrono::steady_clock::now();
  std::string text, error;
  if (!loopsense::cli::read_file(path, text, error)) {
    std::fprintf(stderr, "cold_steps: cannot read %s: %s\n", path.c_str(), error.c_str());
    std::exit(2);
  }
  const loopsense::Value request = loopsense::parse_json(text);
  std::string().swap(text);
  loopsense::loopdispatch::AssessOptions options;
  options.diagnosis = true;
  options.echo = nullptr;
  const loopsense::Value response = loopsense::loopdispatch::loopsense_main(request, options);
  loopsense::write_json(response, true, [out](std::string_view chunk) { std::fwrite(chunk.data(), 1, chunk.size(), out); });
  std::fflush(out);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: cold_steps REQUEST.json [RUNS]\n");
    return 2;
  }
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(argv[1], ec);
  loopsense::cli::memory_for_one_job(ec ? 0 : static_cast<std::size_t>(bytes));
  std::FILE* out = std::fopen("/dev/null", "wb");
  const int warm_runs = argc > 2 ? std::atoi(argv[2]) : 0;
  std::printf("first %.2f\n", run_steps(argv[1], out));
  for (int i = 0; i < warm_runs; ++i) std::printf("warm %.2f\n", run_steps(argv[1], out));
  std::fclose(out);
  return 0;
}
