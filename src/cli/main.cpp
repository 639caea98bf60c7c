// loopsense: the command-line host of the library, one subcommand per job.
//
//   loopsense assess REQUEST.json [--diagnosis] [--pid] [--out FILE] [--charts DIR] [--verbose]
//   loopsense fetch --config DIR --tags ID,... --start TIME --end TIME [...]
//   loopsense plot RESPONSE.json --out DIR [--from I] [--to J] [--svg]
//   loopsense plot --request REQUEST.json --out DIR [--svg]
//
// stdout (or the output file) carries only what the command was asked for;
// messages, log lines and summaries go to stderr. Exit codes: 0 done, 2 bad
// usage or input that cannot be processed, 1 the output could not be written.

#include <CLI/CLI.hpp>
#include <sched.h>

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "command.hpp"

using namespace loopsense::cli;

namespace {

// OpenBLAS starts a pool of worker threads as it is loaded, before main, one
// for each processor the process may run on; one assessment runs on one
// thread. So the program lets OpenBLAS see one processor while the libraries
// load (an executable's preinit functions run before any library's
// initialisers), and main gives all of them back first thing. The
// environment cannot carry OPENBLAS_NUM_THREADS=1 there: the C library sets
// it up only after the preinit functions ran.
cpu_set_t processors_at_start;
bool pinned_while_loading = false;

void one_processor_while_loading(int, char**, char**) {
  if (sched_getaffinity(0, sizeof processors_at_start, &processors_at_start) != 0) return;
  const int here = sched_getcpu();
  if (here < 0 || here >= CPU_SETSIZE || !CPU_ISSET(here, &processors_at_start)) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(here, &one);
  pinned_while_loading = sched_setaffinity(0, sizeof one, &one) == 0;
}
[[gnu::section(".preinit_array"), gnu::used]] void (*const one_processor_preinit)(int, char**, char**) =
    one_processor_while_loading;

void all_processors_again() {
  if (pinned_while_loading) sched_setaffinity(0, sizeof processors_at_start, &processors_at_start);
}

// And should a pool have started all the same (another LAPACK, or one that
// counts processors otherwise), the program asks OpenBLAS for one thread and
// ends the pool. Weak, as another LAPACK has neither function.
extern "C" {
[[gnu::weak]] void openblas_set_num_threads(int);
[[gnu::weak]] int blas_thread_shutdown_(void);
}

void use_one_blas_thread() {
  if (openblas_set_num_threads != nullptr) openblas_set_num_threads(1);
  if (blas_thread_shutdown_ != nullptr) blas_thread_shutdown_();
}

std::string general_usage(const std::vector<Command>& commands) {
  std::string names;
  for (const Command& c : commands) names += (names.empty() ? "" : "|") + c.app->get_name();
  return "usage: loopsense " + names + " ... (loopsense COMMAND --help tells the options)";
}

// The usage of the subcommand the command line reached, else the general one.
std::string usage_for(const std::vector<Command>& commands) {
  for (const Command& c : commands)
    if (c.app->parsed()) return "usage: " + c.usage;
  return general_usage(commands);
}

}  // namespace

int main(int argc, char** argv) {
  all_processors_again();
  keep_freed_memory();
  use_one_blas_thread();
  CLI::App app{"loopsense: assesses industrial control loops", "loopsense"};
  app.require_subcommand(1);
  Runner runner;
  const std::vector<Command> commands = {add_assess_command(app, runner), add_fetch_command(app, runner),
                                         add_plot_command(app, runner)};

  if (argc > 1 && argv[1][0] != '-') {
    bool known = false;
    for (const Command& c : commands) known = known || c.app->get_name() == argv[1];
    if (!known) {
      fail(std::string("unknown command '") + argv[1] + "'");
      std::cerr << general_usage(commands) << '\n';
      return kBadInput;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    CLI::App* shown = &app;
    for (const Command& c : commands)
      if (c.app->parsed()) shown = c.app;
    std::cout << shown->help();
    return 0;
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) {
      std::cout << app.help();
      return 0;
    }
    fail(one_line(e.what()));
    std::cerr << usage_for(commands) << '\n';
    return kBadInput;
  }
  try {
    // Once the output is out, what the job built is left to the kernel.
    exit_now(runner ? runner() : kBadInput);
  } catch (const std::exception& e) {
    return fail(std::string("internal error: ") + one_line(e.what()));
  }
}
