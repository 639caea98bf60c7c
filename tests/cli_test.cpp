#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.hpp"
#include "loopsense/core/json.hpp"
#include "loopsense/core/value.hpp"

using namespace loopsense;
namespace fs = std::filesystem;

namespace {

using Outcome = test_support::CommandOutcome;
using test_support::slurp;

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("cli_test_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const std::string& text) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

  Outcome run(const std::string& args) { return run_with("", args); }
  // The same with environment settings ("NAME=value ...") for the program.
  Outcome run_with(const std::string& env, const std::string& args) {
    return test_support::run_captured(
        "cd '" + dir_.string() + "' && " + env + " '" LOOPSENSE_BINARY_DIR "/loopsense' " + args, dir_);
  }

  fs::path dir_;
};

const char* kGoodRequest = R"({
  "loop_info": {"data_sampling_time": 1, "disp_sampling_time": 0, "loop_name": "FIC7", "loop_id": 7},
  "loop_data": {"SP": [1, 1, 1, 1], "OP": [2.5, null, 3, 3], "PV": [0.9, 1.1, 1.0, 1.0], "MODE": [1, 1, 1, 1]},
  "loop_property": {"Three_Sigma": {"flag": 0, "auto": 0}}
})";

}  // namespace

TEST_F(Cli, BadInputIsOneLineAndExitCodeTwo) {
  write("good.json", kGoodRequest);
  write("broken.json", "{\"loop_info\": ");
  write("array.json", "[1, 2]");
  write("short.json", R"({"loop_info": {"data_sampling_time": 1, "disp_sampling_time": 1},
      "loop_data": {"SP": [1, 2, 3], "OP": [1, 2], "PV": [1, 2, 3]}, "loop_property": {}})");
  write("zero.json", R"({"loop_info": {"data_sampling_time": 0, "disp_sampling_time": 1},
      "loop_data": {}, "loop_property": {}})");
  write("noinfo.json", R"({"loop_data": {}, "loop_property": {}})");
  fs::create_directory(dir_ / "folder.json");

  struct Case {
    const char* args;
    const char* message;  // the start of the error line
  };
  const Case cases[] = {
      {"", "usage: loopsense assess"},
      {"frobnicate good.json", "usage: loopsense assess"},
      {"assess", "usage: loopsense assess"},
      {"assess good.json --bogus", "usage: loopsense assess"},
      {"assess good.json --out", "usage: loopsense assess"},
      {"assess missing.json", "loopsense: cannot read 'missing.json': No such file or directory"},
      {"assess folder.json", "loopsense: cannot read 'folder.json': is a directory"},
      {"assess broken.json", "loopsense: broken.json: invalid JSON: "},
      {"assess array.json", "loopsense: array.json: the request is not a JSON object (got an array)"},
      {"assess short.json", "loopsense: request refused, error 1003: SP, OP, PV, WPV数据长度不一致。"},
      {"assess zero.json", "loopsense: request refused, error 1005: data_sampling_time必须为正整数。"},
      {"assess noinfo.json", "loopsense: KeyError: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome r = run(c.args);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(r.last_err_line().rfind(c.message, 0), 0u) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
}

// An error line that quotes input (a file's first character, a file name, an
// argument, a setting) escapes its control characters: the line stays one
// line, whole, and cannot steer the terminal; Chinese text stays as it is.
TEST_F(Cli, ErrorLinesEscapeControlCharacters) {
  write("nul.json", std::string("\0{}", 3));
  write("esc.json", "\x1b[2J{}");
  // A record long enough to reach the three-sigma task, set up with flag 4.
  std::string series = "[";
  for (int i = 0; i < 1800; ++i) series += (i > 0 ? ", " : "") + std::to_string(50 + (i * 7) % 13 * 0.1);
  series += "]";
  write("flag4.json", R"({"loop_info": {"data_sampling_time": 1, "disp_sampling_time": 60},
      "loop_data": {"SP": )" + series + R"(, "OP": )" + series + R"(, "PV": )" + series + R"(},
      "loop_property": {"WPV_High_Limit": {"manual": 100}, "WPV_Low_Limit": {"manual": 0},
                        "Three_Sigma": {"flag": 4, "auto": 0, "manual": 1.5, "sppct": 2.0, "histbest": 0.9}}})");
  struct Case {
    const char* args;
    const char* line;  // the first line on stderr
  };
  const Case cases[] = {
      {"assess nul.json", R"(loopsense: nul.json: invalid JSON: unexpected character '\x00' at line 1, column 1)"},
      {"assess esc.json", R"(loopsense: esc.json: invalid JSON: unexpected character '\x1b' at line 1, column 1)"},
      {R"x(assess "$(printf 'a\033[31mb\nc.json')")x",
       R"(loopsense: cannot read 'a\x1b[31mb\nc.json': No such file or directory)"},
      {R"x(assess "$(printf '\302\233x.json')")x", R"(loopsense: cannot read '\x9bx.json': No such file or directory)"},
      {"assess 回路.json", "loopsense: cannot read '回路.json': No such file or directory"},
      {R"x("$(printf 'ass\tess')" good.json)x", R"(loopsense: unknown command 'ass\tess')"},
      {"assess flag4.json", "loopsense: AssertionError: Three_Sigma.flag must be 0, 1, 2 or 3 (got 4)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome r = run(c.args);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.line);
    EXPECT_TRUE(r.out.empty());
  }
}

// A loop's name and id come from the request as they stand: the summary and
// the library's log line show their control characters as escapes, so they
// cannot retitle or recolour the terminal.
TEST_F(Cli, SummaryAndLogLineEscapeControlCharacters) {
  Value request = parse_json(slurp(LOOPSENSE_SOURCE_DIR "/examples/pi_loop_day.json"));
  Dict& info = request.dict().get("loop_info").dict();
  info.set("loop_name", "\x1b]0;owned\x07LIC");
  info.set("loop_id", "\x1b[31m204");
  write("day.json", dump_json(request, false));
  const Outcome r = run("assess day.json --out response.json");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find_first_of("\x1b\x07"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("loop \\x1b]0;owned\\x07LIC (ID \\x1b[31m204): 86400 samples"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[info] ID \\x1b[31m204: 回路"), std::string::npos) << r.err;

  // The figures' folder is named as it is given, escaped as well.
  write("good.json", kGoodRequest);
  const Outcome drawn = run("plot --request good.json --out \"$(printf 'c\\033]0;d\\007')\"");
  ASSERT_EQ(drawn.code, 0) << drawn.err;
  EXPECT_EQ(drawn.err, "wrote c\\x1b]0;d\\x07/7_data.png\n");
}

TEST_F(Cli, PrintsItsVersion) {
  const Outcome r = run("--version");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "loopsense " LOOPSENSE_VERSION "\n");
  EXPECT_EQ(r.err, "");
}

// Whatever a command prints on stdout must reach it: into a full device the
// command fails with one line and exit code 1 rather than end silently.
TEST_F(Cli, StdoutThatCannotBeWrittenIsAnError) {
  write("good.json", kGoodRequest);
  struct Case {
    const char* args;
    const char* line;
  };
  const Case cases[] = {
      {"--version", "loopsense: cannot write the version to stdout"},
      {"--help", "loopsense: cannot write the help to stdout"},
      {"assess --help", "loopsense: cannot write the help to stdout"},
      {"plot --help", "loopsense: cannot write the help to stdout"},
      {"assess good.json", "loopsense: cannot write the response to stdout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome r = test_support::run_captured(
        "cd '" + dir_.string() + "' && { '" LOOPSENSE_BINARY_DIR "/loopsense' " + c.args + " >/dev/full; }", dir_);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.last_err_line(), c.line) << r.err;
  }
}

TEST_F(Cli, AssessesToStdoutAndToAFile) {
  write("good.json", kGoodRequest);
  const Outcome r = run("assess good.json --diagnosis --verbose");
  ASSERT_EQ(r.code, 0) << r.err;
  const Value response = parse_json(r.out);
  const Dict& results = response.dict().get("tasks_return_all").dict();
  EXPECT_EQ(results.get("OP"), Value(FloatArray{2.5, 2.5, 3.0, 3.0}));
  EXPECT_EQ(response.dict().get("loop_info").dict().get("disp_sampling_time"), Value(1));
  // With --verbose the echo goes to stderr, as the summary does; stdout holds the response only.
  EXPECT_EQ(r.err.rfind("[1, 1, 1, 1]\n[]\n", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("loop FIC7 (ID 7): 4 samples at 1 s"), std::string::npos) << r.err;

  // An earlier file stays whole when a later run fails.
  const Outcome to_file = run("assess good.json --out result.json");
  ASSERT_EQ(to_file.code, 0) << to_file.err;
  EXPECT_TRUE(to_file.out.empty());
  EXPECT_EQ(to_file.err.find("[1, 1, 1, 1]"), std::string::npos) << "echo without --verbose: " << to_file.err;
  EXPECT_EQ(slurp(dir_ / "result.json"), r.out);
  write("short.json", R"({"loop_info": {"data_sampling_time": 1, "disp_sampling_time": 1},
      "loop_data": {"SP": [1], "OP": [], "PV": [1]}, "loop_property": {}})");
  EXPECT_EQ(run("assess short.json --out result.json").code, 2);
  EXPECT_EQ(slurp(dir_ / "result.json"), r.out);

  const Outcome unwritable = run("assess good.json --out no/such/dir/result.json");
  EXPECT_EQ(unwritable.code, 1);
  EXPECT_EQ(unwritable.last_err_line().rfind("loopsense: cannot write 'no/such/dir/result.json'", 0), 0u)
      << unwritable.err;

  // Nothing but the inputs and the response is left behind.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"good.json", "result.json", "short.json", "stderr.txt", "stdout.txt"}));
}

namespace {
std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}
}  // namespace

TEST_F(Cli, DrawsResultFiguresAndTheRawView) {
  const std::string day = LOOPSENSE_SOURCE_DIR "/examples/pi_loop_day.json";
  const Outcome assessed = run("assess '" + day + "' --diagnosis --out day.json --charts charts");
  ASSERT_EQ(assessed.code, 0) << assessed.err;
  EXPECT_TRUE(assessed.out.empty());
  const std::vector<std::string> five = {"204_auto.png", "204_bias_benchmark.png", "204_comprehensive.png",
                                         "204_diagnosis.png", "204_oscillation.png"};
  EXPECT_EQ(files_in(dir_ / "charts"), five);

  const Outcome window = run("plot day.json --out svg --from -3600 --svg");
  ASSERT_EQ(window.code, 0) << window.err;
  EXPECT_TRUE(window.out.empty());
  EXPECT_EQ(files_in(dir_ / "svg").size(), 5u);
  EXPECT_TRUE(fs::exists(dir_ / "svg" / "204_comprehensive.svg"));

  // Without the diagnosis keys, or with them empty as an assessment without
  // the diagnosis leaves them: four figures and a one-line note.
  Value response = parse_json(slurp(dir_ / "day.json"));
  Value emptied = parse_json(slurp(dir_ / "day.json"));
  for (const char* k : {"Diagnosis_freqs", "Diagnosis_OPfft"}) response.dict().get("tasks_return_all").dict().pop(k);
  for (const char* k : {"Diagnosis_freqs", "Diagnosis_PVfft", "Diagnosis_OPfft", "Diagnosis_Scatter_OP",
                        "Diagnosis_Scatter_PV", "Diagnosis_Scatter_PrdLine_OP", "Diagnosis_Scatter_PrdLine_PV",
                        "Diagnosis_Valve_Stiction_x", "Diagnosis_Valve_Stiction_y"})
    emptied.dict().get("tasks_return_all").dict().set(k, List{});
  write("nodiag.json", dump_json(response, false));
  write("emptydiag.json", dump_json(emptied, false));
  for (const char* name : {"nodiag", "emptydiag"}) {
    SCOPED_TRACE(name);
    const Outcome four = run(std::string("plot ") + name + ".json --out " + name);
    ASSERT_EQ(four.code, 0) << four.err;
    EXPECT_EQ(files_in(dir_ / name), (std::vector<std::string>{"204_auto.png", "204_bias_benchmark.png",
                                                               "204_comprehensive.png", "204_oscillation.png"}));
    EXPECT_NE(four.err.find("loopsense: note: the response holds no valve diagnosis; four figures drawn\n"),
              std::string::npos)
        << four.err;
  }

  // The raw view names the file it wrote, as the result figures do.
  const Outcome raw = run("plot --request '" + day + "' --out raw");
  ASSERT_EQ(raw.code, 0) << raw.err;
  EXPECT_EQ(files_in(dir_ / "raw"), std::vector<std::string>{"204_data.png"});
  EXPECT_EQ(raw.err, "wrote raw/204_data.png\n");
  EXPECT_NE(window.err.find("wrote svg/204_diagnosis.svg\n"), std::string::npos) << window.err;

  // Errors: one line, exit code 2 (1 when the figures cannot be written),
  // and no figure files.
  // A loop whose assessment stopped early has no scores to write in the
  // titles; nor has a response whose score is null for another reason.
  write("good.json", kGoodRequest);
  ASSERT_EQ(run("assess good.json --diagnosis --out early.json").code, 0);
  // Long enough, but PV never moves: warning 1 stops it, with error code 0.
  std::string flat = "[", moving = "[";
  for (int i = 0; i < 1800; ++i) {
    flat += i > 0 ? ", 50" : "50";
    moving += (i > 0 ? ", " : "") + std::to_string(40 + i % 7);
  }
  write("flat.json", R"({"loop_info": {"data_sampling_time": 1, "disp_sampling_time": 60, "loop_id": 8},
      "loop_data": {"SP": )" + flat + R"(], "OP": )" + moving + R"(], "PV": )" + flat + R"(]},
      "loop_property": {"WPV_High_Limit": {"manual": 100}, "WPV_Low_Limit": {"manual": 0}}})");
  ASSERT_EQ(run("assess flat.json --out flat_response.json").code, 0);
  Value unscored = parse_json(slurp(dir_ / "day.json"));
  unscored.dict().get("tasks_return_all").dict().set("OP_saturation_score", Value());
  write("unscored.json", dump_json(unscored, false));
  response.dict().get("tasks_return_all").dict().pop("comprehensive_score");
  write("nokey.json", dump_json(response, false));
  write("noinfo.json", R"({"tasks_return_all": {"PV": [1, 2]}})");
  write("plain.txt", "x");
  struct Case {
    const char* args;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {"plot --out x", 2, "usage: loopsense plot"},
      {"plot day.json", 2, "usage: loopsense plot"},
      {"plot day.json --request day.json --out x", 2, "usage: loopsense plot"},
      {"plot --request day.json --from 3 --out x", 2, "usage: loopsense plot"},
      {"plot missing.json --out x", 2, "loopsense: cannot read 'missing.json'"},
      {"plot noinfo.json --out x", 2, "loopsense: the response has no 'loop_info'"},
      {"plot nokey.json --out x", 2, "loopsense: missing key 'comprehensive_score'"},
      {"plot early.json --out x", 2,
       "loopsense: loop 7: Three_Sigma_num is null (the assessment stopped early with error code 2); nothing to draw"},
      {"plot flat_response.json --out x", 2,
       "loopsense: loop 8: Three_Sigma_num is null (the assessment stopped early with warning code 1); nothing to "
       "draw"},
      // The assessment itself succeeded: a note, and no charts.
      {"assess good.json --out again.json --charts x", 0,
       "loopsense: note: loop 7: the assessment stopped early with error code 2; no charts drawn"},
      {"assess flat.json --out again.json --charts x", 0,
       "loopsense: note: loop 8: the assessment stopped early with warning code 1; no charts drawn"},
      {"plot good.json --out x", 2, "loopsense: the response has no 'tasks_return_all' (for a request use --request)"},
      {"plot unscored.json --out x", 2, "loopsense: loop 204: OP_saturation_score is null; nothing to draw"},
      {"plot day.json --out x --from 10 --to 10", 2, "loopsense: the window [10, 10) holds none of the 86400 samples"},
      {"plot --request noinfo.json --out x", 2, "loopsense: noinfo.json: missing key 'loop_info'"},
      {"plot day.json --out plain.txt/sub", 1, "loopsense: cannot create 'plain.txt/sub'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome r = run(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.last_err_line().rfind(c.message, 0), 0u) << r.err;
    EXPECT_TRUE(r.out.empty());
    EXPECT_FALSE(fs::exists(dir_ / "x"));
  }
}

// The chart libraries (PLplot, fontconfig, FreeType and what they bring) are
// loaded when the first chart is drawn: an assessment without charts does not
// load them, and one with charts loads them after assessing and draws. The
// dynamic loader names on stderr every library it loads (LD_DEBUG=files).
// Without a loadable PLplot only the drawing fails.
TEST_F(Cli, LoadsTheChartLibrariesOnlyToDrawCharts) {
  const std::string day = LOOPSENSE_SOURCE_DIR "/examples/pi_loop_day.json";
  const auto loaded = [](const std::string& err, const std::string& lib) {
    return err.find("file=" + lib + ".so") != std::string::npos;
  };
  const Outcome plain = run_with("LD_DEBUG=files", "assess '" + day + "' --out plain.json");
  ASSERT_EQ(plain.code, 0) << plain.err;
  ASSERT_TRUE(loaded(plain.err, "libstdc++")) << "the loader lists nothing: " << plain.err;
  for (const char* lib : {"libplplot", "libfontconfig", "libfreetype", "libcairo"})
    EXPECT_FALSE(loaded(plain.err, lib)) << lib;

  const Outcome charts = run_with("LD_DEBUG=files", "assess '" + day + "' --out charts.json --charts charts");
  ASSERT_EQ(charts.code, 0) << charts.err;
  for (const char* lib : {"libplplot", "libfontconfig", "libfreetype"}) EXPECT_TRUE(loaded(charts.err, lib)) << lib;
  const std::size_t summary = charts.err.find("loop LIC204 (ID 204)");
  ASSERT_NE(summary, std::string::npos) << charts.err;
  EXPECT_LT(summary, charts.err.find("file=libplplot.so")) << "PLplot loaded before the assessment was done";
  EXPECT_EQ(slurp(dir_ / "charts.json"), slurp(dir_ / "plain.json"));
  // Assessed without the valve diagnosis: the four score figures and the note.
  const std::vector<std::string> four = {"204_auto.png", "204_bias_benchmark.png", "204_comprehensive.png",
                                         "204_oscillation.png"};
  ASSERT_EQ(files_in(dir_ / "charts"), four);
  for (const std::string& name : four)
    EXPECT_EQ(slurp(dir_ / "charts" / name).rfind("\x89PNG\r\n\x1a\n", 0), 0u) << name;
  EXPECT_NE(charts.err.find("loopsense: note: the response holds no valve diagnosis; four figures drawn\n"),
            std::string::npos);

  // A PLplot that cannot be loaded: one line naming it and why, exit code 1,
  // no figure.
  fs::create_directory(dir_ / "broken");
  const fs::path fake = write("broken/" LOOPSENSE_PLPLOT_SONAME, "");
  const Outcome broken = run_with("LD_LIBRARY_PATH='" + (dir_ / "broken").string() + "'", "plot plain.json --out none");
  EXPECT_EQ(broken.code, 1) << broken.err;
  EXPECT_EQ(broken.last_err_line().rfind("loopsense: cannot load PLplot (" LOOPSENSE_PLPLOT_SONAME "): " +
                                             fake.string() + ": ",
                                         0),
            0u)
      << broken.err;
  EXPECT_TRUE(!fs::exists(dir_ / "none") || fs::is_empty(dir_ / "none"));
}

// One assessment runs on one thread. The threaded OpenBLAS starts a worker
// for every processor as the program loads, and where both variants are
// installed it may be the system's libopenblas: the program loads the
// single-threaded one from that variant's own folder, whatever the system
// chose and whatever the working folder holds, and an assessment started
// without any thread setting in its environment starts no thread at all.
TEST_F(Cli, AnAssessmentStartsNoThreads) {
  for (const char* planted : {"libopenblas.so.0", "libstdc++.so.6"}) write(planted, "");
  // What the loader would load, as ldd lists it.
  const Outcome listed = run_with("LD_TRACE_LOADED_OBJECTS=1", "");
  ASSERT_EQ(listed.code, 0) << listed.out << listed.err;
  EXPECT_NE(listed.out.find("\tlibopenblas.so.0 => " LOOPSENSE_OPENBLAS_DIR "/libopenblas.so.0 ("), std::string::npos)
      << listed.out;
  EXPECT_EQ(listed.out.find(dir_.string()), std::string::npos) << listed.out;

  const std::string day = LOOPSENSE_SOURCE_DIR "/examples/pi_loop_day.json";
  const fs::path log = dir_ / "threads.log";
  const Outcome spied = run_with("env -u OPENBLAS_NUM_THREADS -u GOTO_NUM_THREADS -u OMP_NUM_THREADS "
                                 "LD_PRELOAD='" LOOPSENSE_THREAD_SPY "' THREAD_SPY_LOG='" + log.string() + "'",
                                 "assess '" + day + "' --diagnosis --out day.json");
  ASSERT_EQ(spied.code, 0) << spied.err;
  EXPECT_FALSE(fs::exists(log)) << slurp(log);
}

// Python's json.dumps writes missing and infinite samples as NaN and
// Infinity; such a request reaches the filling of those samples.
TEST_F(Cli, RequestsWithPythonsNonFiniteWordsAreFilled) {
  write("python.json", R"({"loop_info": {"data_sampling_time": 1, "disp_sampling_time": 1, "loop_name": "FIC7",)"
                       R"( "loop_id": 7}, "loop_data": {"SP": [1, 1, 1, 1], "OP": [2.5, NaN, 3, -Infinity],)"
                       R"( "PV": [0.9, Infinity, NaN, 1.0], "MODE": [1, 1, 1, 1]}, "loop_property": {}})");
  const Outcome r = run("assess python.json");
  ASSERT_EQ(r.code, 0) << r.err;
  const Value response = parse_json(r.out);
  const Dict& results = response.dict().get("tasks_return_all").dict();
  EXPECT_EQ(results.get("OP"), Value(FloatArray{2.5, 2.5, 3.0, 3.0}));
  EXPECT_EQ(results.get("PV"), Value(FloatArray{0.9, 0.9, 0.9, 1.0}));
}

// A file size limit stops the program with SIGXFSZ while it writes --out:
// neither a partial response nor a temporary file stays behind.
TEST_F(Cli, StoppedWhileWritingLeavesNoFileBehind) {
  write("good.json", kGoodRequest);
  const std::string cmd = "cd '" + dir_.string() + "' && ulimit -c 0 && ulimit -f 4 && '" LOOPSENSE_BINARY_DIR
                          "/loopsense' assess good.json --out result.json 2>/dev/null";
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGXFSZ);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"good.json"});
}

namespace {
// Whether bytes are a whole PNG file: the signature first, the end chunk last.
bool whole_png(const std::string& bytes) {
  const std::string end("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  return bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0 && bytes.size() > end.size() &&
         bytes.compare(bytes.size() - end.size(), end.size(), end) == 0;
}
}  // namespace

// A figure that cannot be written whole is not published: under a file size
// limit the program fails naming the figure (exit 1) where SIGXFSZ is
// ignored, and ends by SIGXFSZ where it is not. Neither leaves a partial
// figure, a temporary file or a scratch folder behind.
TEST_F(Cli, FiguresThatCannotBeWrittenLeaveNothingBehind) {
  const std::string day = LOOPSENSE_SOURCE_DIR "/examples/pi_loop_day.json";
  struct Case {
    const char* signal_setting;
    int code;
    const char* line;  // the program's last line; none when the signal ends it
  };
  const Case cases[] = {
      {"trap '' XFSZ &&", 1, "loopsense: cannot write 'charts/204_data.png': File too large"},
      {"", 128 + SIGXFSZ, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal_setting);
    fs::remove_all(dir_ / "charts");
    fs::remove_all(dir_ / "tmp");
    fs::create_directory(dir_ / "tmp");
    const Outcome r = run_with(std::string("ulimit -c 0 && ulimit -f 40 && ") + c.signal_setting + " TMPDIR='" +
                                   (dir_ / "tmp").string() + "'",
                               "plot --request '" + day + "' --out charts");
    EXPECT_EQ(r.code, c.code) << r.err;
    if (c.line != nullptr) {
      EXPECT_EQ(r.last_err_line(), c.line);
    }
    EXPECT_TRUE(!fs::exists(dir_ / "charts") || fs::is_empty(dir_ / "charts")) << files_in(dir_ / "charts")[0];
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << files_in(dir_ / "tmp")[0];
  }
}

// The note on what was drawn comes only once the figures are written: when
// they cannot be, the command ends on the line that says so.
TEST_F(Cli, FiguresThatCannotBeWrittenAreNotToldAsDrawn) {
  const Outcome r = run_with("ulimit -c 0 && ulimit -f 40 && trap '' XFSZ &&",
                             "assess '" LOOPSENSE_SOURCE_DIR "/examples/pi_loop_day.json' --out /dev/null --charts charts");
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(r.last_err_line().rfind("loopsense: cannot write 'charts/", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find("figures drawn"), std::string::npos) << r.err;
}

// SIGINT or SIGTERM while the figures are being drawn and written ends the
// program by that signal; what stays behind is whole figures only, and
// nothing in the temporary folder.
TEST_F(Cli, FiguresStoppedBySignalLeaveOnlyWholeFiles) {
  const Outcome assessed =
      run("assess '" LOOPSENSE_SOURCE_DIR "/examples/pi_loop_day.json' --diagnosis --out day.json");
  ASSERT_EQ(assessed.code, 0) << assessed.err;
  const std::set<std::string> five = {"204_auto.png", "204_bias_benchmark.png", "204_comprehensive.png",
                                      "204_diagnosis.png", "204_oscillation.png"};
  const std::string program = LOOPSENSE_BINARY_DIR "/loopsense";
  const std::string tmpdir = "TMPDIR=" + (dir_ / "tmp").string();
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string_view(*e).rfind("TMPDIR=", 0) != 0) env.push_back(*e);
  env.push_back(const_cast<char*>(tmpdir.c_str()));
  env.push_back(nullptr);
  const char* const args[] = {program.c_str(), "plot", "day.json", "--out", "charts", nullptr};

  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    fs::remove_all(dir_ / "charts");
    fs::remove_all(dir_ / "tmp");
    fs::create_directory(dir_ / "tmp");
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::signal(sig, SIG_DFL);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      if (::chdir(dir_.c_str()) == 0) ::execve(args[0], const_cast<char* const*>(args), env.data());
      ::_exit(127);
    }
    // Stopped once the first figure is out, while the others are drawn.
    int status = 0;
    bool ended = false;
    while (!fs::exists(dir_ / "charts" / "204_comprehensive.png") && !ended) {
      ended = ::waitpid(pid, &status, WNOHANG) == pid;
      if (!ended) ::usleep(1000);
    }
    ASSERT_FALSE(ended) << status;
    ::kill(pid, sig);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    for (const std::string& name : files_in(dir_ / "charts")) {
      EXPECT_TRUE(five.contains(name)) << name;
      EXPECT_TRUE(whole_png(slurp(dir_ / "charts" / name))) << name;
    }
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << files_in(dir_ / "tmp")[0];
  }
}
