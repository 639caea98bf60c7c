// `loopsense fetch --config DIR --tags 101,102 --start T --end T
//  [--table TABLE [--column COLUMN]] [--out FILE] [--csv] [--max-cells N]`:
// reads tags from the time-series store named in DIR/config.ini and writes
// them aligned on one time grid, as JSON or CSV. Raw samples by default (one row per second);
// with --table the minutely, hourly or daily aggregates.

#include <CLI/CLI.hpp>
#include <spdlog/sinks/base_sink.h>

#include <charconv>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "chronostore/conn.hpp"
#include "chronostore/datetime.hpp"
#include "chronostore/tsdata.hpp"
#include "command.hpp"
#include "fetch_output.hpp"
#include "loopsense/internal/core/atomic_file.hpp"
#include "loopsense/core/errors.hpp"
#include "loopsense/core/logging.hpp"
#include "loopsense/seriesfetch.hpp"
#include "loopsense/storelink.hpp"

namespace loopsense::cli {
namespace {

// Filled in by CLI11 while the command line is parsed, then read once by run_fetch; it is shared
// through a shared_ptr by the option callbacks and the runner, so it outlives add_fetch_command.
struct FetchOptions {
  std::string config_dir;
  std::string tags;
  std::string start;
  std::string end;
  std::optional<std::string> table;
  std::optional<std::string> column;
  std::optional<std::string> out_path;
  bool csv = false;
  // The default grid limit is 100,000,000 cells; the refusal message counts 4 bytes a cell, so
  // about 400 MB of values.
  uint64_t max_cells = 100'000'000;
};

// Takes over the store client's log lines: warnings go to stderr as they
// come, the last error is kept so the command can report it in its one line.
class ClientLogSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Each message at error level or above overwrites this, so only the latest one is kept; it stays
  // empty if none was logged. Messages below warn are dropped.
  std::string last_error;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string text(msg.payload.data(), msg.payload.size());
    if (msg.level >= spdlog::level::err) {
      last_error = text;
    } else if (msg.level == spdlog::level::warn) {
      std::cerr << "loopsense: warning: " << one_line(text) << '\n';
    }
  }
  void flush_() override {}
};

// Splits on commas and trims spaces only (not tabs); each item must be a whole signed integer.
// Example: " 101, 102" gives {101, 102}. "101,,102", a trailing "101," and "" all throw on an
// empty item, and out-of-range ids throw too. Duplicates are kept.
std::vector<int64_t> parse_tags(const std::string& text) {
  std::vector<int64_t> tags;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    // find gives npos when no comma is left; clamping it to the size makes the last item run to
    // the end of the text.
    const std::size_t comma = std::min(text.find(',', pos), text.size());
    std::string item = text.substr(pos, comma - pos);
    const std::size_t first = item.find_first_not_of(' ');
    const std::size_t last = item.find_last_not_of(' ');
    item = first == std::string::npos ? "" : item.substr(first, last - first + 1);
    int64_t id = 0;
    const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), id);
    if (item.empty() || ec != std::errc() || end != item.data() + item.size())
      throw std::invalid_argument("--tags: '" + item + "' is not a tag id (give integers separated by commas)");
    tags.push_back(id);
    // After the last item comma equals the size, so pos becomes size + 1 and the loop ends.
    pos = comma + 1;
  }
  return tags;
}

// Adds the option name to the parse error, so the message tells which of --start or --end was
// wrong.
chronostore::DateTime parse_time(const char* option, const std::string& text) {
  try {
    return chronostore::DateTime::parse(text);
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument(std::string(option) + ": " + e.what());
  }
}

// The part of a client error line after its fixed opening.
std::string detail_of(std::string line, const std::string& opening) {
  // rfind at position 0 is a prefix test: the opening is stripped only when the line starts with
  // it, and any other line is kept whole.
  if (line.rfind(opening, 0) == 0) line.erase(0, opening.size());
  return one_line(line);
}

// Checks the arguments, sizes the grid, then connects, fetches, closes and writes, in that order.
// It returns 0, or the code returned by fail, with one message line.
int run_fetch(const FetchOptions& o) {
  std::vector<int64_t> tags;
  chronostore::DateTime start, end;
  try {
    tags = parse_tags(o.tags);
    start = parse_time("--start", o.start);
    end = parse_time("--end", o.end);
    // Only a start after the end is refused; equal instants pass.
    if (chronostore::compare(start, end) > 0) return fail("--start " + start.str() + " is after --end " + end.str());
  } catch (const std::invalid_argument& e) {
    return fail(one_line(e.what()));
  }
  if (o.column && !o.table) return fail("--column goes with --table (raw samples have one value)");
  if (o.table && !chronostore::aggregate_step(*o.table))
    return fail("--table must be tsdata_minutely, tsdata_hourly or tsdata_daily (got '" + *o.table + "')");
  if (o.column && !chronostore::is_value_column(*o.column))
    return fail("--column must be first_value, avg_value, max_value or min_value (got '" + *o.column + "')");
  // The error_code overload keeps this check from throwing. A path that does not exist passes here
  // and is left to load_config.
  if (std::error_code ec; std::filesystem::is_regular_file(o.config_dir, ec))
    return fail("--config names the folder that holds config.ini, not the file: '" + o.config_dir + "'");
  // The grid is held whole, so its size is settled before the store is asked.
  try {
    const seriesfetch::GridShape grid = o.table ? seriesfetch::aggregated_grid_shape(*o.table, tags, start, end)
                                                : seriesfetch::raw_grid_shape(tags, start, end);
    // cells is times x columns. For example, 86,400 times x 2,000 tags is 172,800,000 cells, which
    // is over the default limit and is refused before any connection is made.
    if (grid.cells() > o.max_cells)
      return fail("the grid of " + std::to_string(grid.times) + " times x " + std::to_string(grid.columns) +
                  " tags is " + std::to_string(grid.cells()) + " cells, more than the " + std::to_string(o.max_cells) +
                  " allowed (in memory 4 bytes a cell and 8 a time): fetch fewer tags or a shorter range, or raise "
                  "the limit with --max-cells");
  } catch (const loopsense::Error& e) {
    return fail(one_line(e.what()));
  }

  // The shared logger's sinks are replaced by this one for the rest of the process. This must
  // happen before load_config, so that its failure text lands in last_error.
  auto sink = std::make_shared<ClientLogSink>();
  auto client_log = logger();
  client_log->sinks().clear();
  client_log->sinks().push_back(sink);

  storelink::TSDBclient client(o.config_dir);
  // The message is whatever error the client last logged.
  if (!client.load_config()) return fail(one_line(sink->last_error));
  const storelink::TsdbConfig& cfg = *client.tsdb_cfg;
  // Built only after load_config succeeds, since tsdb_cfg is read here.
  const std::string where = cfg.host + ":" + std::to_string(cfg.port) + "/" + cfg.dbname;
  if (!client.connect_tsdb()) {
    // Two passes peel the client's fixed openings off the line, so the host is not named twice. If
    // neither opening matches, the line is kept whole.
    std::string why = detail_of(sink->last_error, "Failed to connect to TSDB");
    why = detail_of(why, ": cannot connect to the store at " + where + ": ");
    return fail("cannot reach the store at " + where + (why.empty() ? "" : ": " + why));
  }

  seriesfetch::AlignedPair result;
  try {
    // Aggregates read avg_value unless --column names another value column.
    result = o.table ? seriesfetch::fetch_aggregated_tsdata_aligned_numpy(
                           *client.tsdb_conn, *o.table, o.column.value_or("avg_value"), tags, start, end)
                     : seriesfetch::fetch_tsdata_aligned_numpy(*client.tsdb_conn, tags, start, end);
  } catch (const loopsense::Error& e) {
    // The connection is closed on each handled path before any output is written.
    client.close();
    return fail(one_line(e.what()));
  } catch (const chronostore::StoreError& e) {
    client.close();
    return fail("the store at " + where + " failed: " + one_line(e.what()));
  }
  client.close();

  // The text is made row by row as it is written: only the grid is held.
  const auto produce = [&](const ByteSink& sink) {
    if (o.csv) write_fetch_csv(result, tags, sink);
    else write_fetch_json(result, tags, sink);
  };
  if (o.out_path) {
    try {
      // The --out help text promises the file is written whole or not at all.
      write_file_atomically(*o.out_path, produce);
    } catch (const OSError& e) {
      return fail(one_line(e.what()), kOutputFailed);
    }
    return 0;
  }
  // A local type, so that the first failed write breaks out of the row-by-row writing at once.
  struct StdoutFailed {};
  try {
    produce([](std::string_view piece) {
      std::cout.write(piece.data(), static_cast<std::streamsize>(piece.size()));
      if (!std::cout) throw StdoutFailed{};
    });
    // Buffered text can fail only at flush, so the stream is checked once more.
    std::cout.flush();
    if (!std::cout) throw StdoutFailed{};
  } catch (const StdoutFailed&) {
    return fail("cannot write to stdout", kOutputFailed);
  }
  return 0;
}

}  // namespace

// The callback runs only when the fetch subcommand was parsed. It stores the runner, which main
// calls after parsing ends.
Command add_fetch_command(CLI::App& app, Runner& runner) {
  auto options = std::make_shared<FetchOptions>();
  CLI::App* sub = app.add_subcommand("fetch", "Read tags from the time-series store onto one time grid");
  sub->add_option("--config", options->config_dir, "the directory holding config.ini")->required()->type_name("DIR");
  sub->add_option("--tags", options->tags, "tag ids separated by commas, e.g. 101,102,103")
      ->required()
      ->type_name("IDS");
  sub->add_option("--start", options->start, "first instant, \"YYYY-MM-DD HH:MM:SS\" (local time unless an offset "
                                             "such as +08:00 follows)")
      ->required()
      ->type_name("TIME");
  sub->add_option("--end", options->end, "last instant (included), as --start")->required()->type_name("TIME");
  sub->add_option_function<std::string>(
         "--table", [options](const std::string& t) { options->table = t; },
         "read an aggregate table: tsdata_minutely, tsdata_hourly or tsdata_daily")
      ->type_name("TABLE");
  sub->add_option_function<std::string>(
         "--column", [options](const std::string& c) { options->column = c; },
         "the aggregate to read: first_value, avg_value (default), max_value or min_value")
      ->type_name("COLUMN");
  sub->add_option_function<std::string>(
         "--out", [options](const std::string& path) { options->out_path = path; },
         "write to FILE (whole or not at all) instead of stdout")
      ->type_name("FILE")
      ->check(CLI::Validator([](std::string& s) { return s.empty() ? std::string("needs a file name") : ""; }, ""));
  sub->add_flag("--csv", options->csv, "write CSV (time,<tag>,...) instead of JSON");
  // The validator refuses 0, a sign, trailing text and values above the largest uint64_t. Unsigned
  // from_chars does not accept '-', so "-5" gets the whole-number message.
  sub->add_option("--max-cells", options->max_cells,
                  "refuse a grid of more than N cells (times x tags; in memory 4 bytes a cell and 8 a time)")
      ->type_name("N")
      ->default_val(options->max_cells)
      ->check(CLI::Validator(
          [](std::string& n) -> std::string {
            uint64_t cells = 0;
            const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), cells);
            if (ec == std::errc::result_out_of_range)
              return "out of range (at most " + std::to_string(std::numeric_limits<uint64_t>::max()) + ")";
            if (n.empty() || ec != std::errc() || end != n.data() + n.size() || cells == 0)
              return "needs a whole number from 1 up";
            return "";
          },
          ""));
  sub->callback([options, &runner] { runner = [options] { return run_fetch(*options); }; });
  return {sub,
          "loopsense fetch --config DIR --tags ID,... --start TIME --end TIME [--table TABLE [--column COLUMN]] "
          "[--out FILE] [--csv] [--max-cells N]"};
}

}  // namespace loopsense::cli
