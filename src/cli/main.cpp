// loopsense: the command-line host of the library, one subcommand per job.
//
//   loopsense assess REQUEST.json [--diagnosis] [--pid] [--out FILE] [--charts DIR] [--verbose]
//   loopsense fetch --config DIR --tags ID,... --start TIME --end TIME [...]
//   loopsense plot RESPONSE.json --out DIR [--from I] [--to J] [--svg]
//   loopsense plot --request REQUEST.json --out DIR [--svg]
//   loopsense --version
//
// stdout (or the output file) carries only what the command was asked for;
// messages, log lines and summaries go to stderr. Exit codes: 0 done, 2 bad
// usage or input that cannot be processed, 1 the output could not be written.

#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "command.hpp"

using namespace loopsense::cli;

namespace {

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
  CLI::App app{"loopsense: assesses industrial control loops", "loopsense"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "loopsense " LOOPSENSE_VERSION, "print the version and exit");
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
  } catch (const CLI::CallForVersion& e) {
    std::cout << e.what() << '\n';
    return stdout_written() ? 0 : fail("cannot write the version to stdout", kOutputFailed);
  } catch (const CLI::CallForHelp&) {
    CLI::App* shown = &app;
    for (const Command& c : commands)
      if (c.app->parsed()) shown = c.app;
    std::cout << shown->help();
    return stdout_written() ? 0 : fail("cannot write the help to stdout", kOutputFailed);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) {
      std::cout << app.help();
      return stdout_written() ? 0 : fail("cannot write the help to stdout", kOutputFailed);
    }
    fail(one_line(e.what()));
    std::cerr << usage_for(commands) << '\n';
    return kBadInput;
  }
  try {
    return runner ? runner() : kBadInput;
  } catch (const std::exception& e) {
    return fail(std::string("internal error: ") + one_line(e.what()));
  }
}
