// Several hosts' threads assessing at once: every answer is the one a serial
// run gives, byte for byte (but for the random dead-band text of the valve
// diagnosis), and the library starts no threads of its own.

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "loopsense/core/json.hpp"
#include "loopsense/loopdispatch.hpp"
#include "loopsense/numeric/lstsq.hpp"
#include "example_day.hpp"
#include "test_support.hpp"

using namespace loopsense;
namespace fs = std::filesystem;

namespace {

constexpr int kThreads = 8;

// Request k: its own stretch of the example day (automatic, manual, with and
// without the sticky valve), its own loop name, some learning their
// three-sigma benchmark and some dumped.
Value request(int k) {
  const auto at = static_cast<std::size_t>(k);
  Dict r = test_support::example_stretch(at * 9000, 7200 + at * 600);
  Dict& info = r.get("loop_info").dict();
  info.set("loop_name", "LIC" + std::to_string(200 + k));
  info.set("loop_id", 200 + k);
  info.set("disp_sampling_time", k % 3 == 0 ? 0 : 60);
  info.set("save_csv", k % 4 == 1 ? 1 : 0);
  r.get("loop_property").dict().get("Three_Sigma").dict().set("flag", k % 2);
  return Value(r);
}

struct Outcome {
  std::string response, request_after, echo;
};

Outcome assess(const Value& req, int k, const fs::path& dump_folder) {
  std::ostringstream echo;
  loopdispatch::AssessOptions options;
  options.diagnosis = k % 2 == 0;
  options.echo = &echo;
  options.dump_folder = dump_folder;
  Value response = loopdispatch::loopsense_main(req, options);
  // The dead-band figure of the diagnosis is drawn at random.
  if (response.is_dict()) {
    Value* results = response.dict().find("tasks_return_all");
    if (results != nullptr && results->dict().contains("Diagnosis_Msg_Str_1"))
      results->dict().set("Diagnosis_Msg_Str_1", "");
  }
  return {dump_json(response), dump_json(req), echo.str()};
}

std::size_t thread_count() {
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

class Concurrency : public ::testing::Test {
 protected:
  test_support::ScratchDir scratch_{"concurrency_test"};
  const fs::path& dir_ = scratch_.path();
};

}  // namespace

TEST_F(Concurrency, EightThreadsAnswerAsASerialRun) {
  std::vector<Outcome> serial;
  for (int k = 0; k < kThreads; ++k) serial.push_back(assess(request(k), k, dir_ / "serial"));

  std::vector<Value> requests;
  for (int k = 0; k < kThreads; ++k) requests.push_back(request(k));
  std::vector<Outcome> parallel(kThreads);
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k)
    threads.emplace_back([&, k] { parallel[static_cast<std::size_t>(k)] = assess(requests[static_cast<std::size_t>(k)], k, dir_ / "parallel"); });
  for (std::thread& t : threads) t.join();

  for (std::size_t k = 0; k < kThreads; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(parallel[k].response, serial[k].response);
    EXPECT_EQ(parallel[k].request_after, serial[k].request_after);
    EXPECT_EQ(parallel[k].echo, serial[k].echo);
  }
  // Each dumped request is there whole, and nothing else.
  std::vector<std::string> dumps;
  for (const auto& e : fs::directory_iterator(dir_ / "parallel")) dumps.push_back(e.path().filename().string());
  ASSERT_EQ(dumps.size(), 2u);
  for (const std::string& name : dumps) EXPECT_EQ(name.substr(name.size() - 4), ".bin") << name;
}

TEST_F(Concurrency, TheLibraryStartsNoThreadsOfItsOwn) {
  const std::size_t before = thread_count();
  ASSERT_GE(before, 1u);
  assess(request(0), 0, dir_);
  EXPECT_EQ(thread_count(), before);
}

// The least-squares solves run in OpenBLAS, whose single-threaded build keeps
// one set of work buffers for the whole process: threads that solved at the
// same moment got each other's numbers. Every answer must be the one a
// lone thread gets, bit for bit.
TEST(ConcurrentLeastSquares, EachThreadGetsItsOwnAnswer) {
  constexpr int64_t m = 600, n = 120;
  constexpr int kRounds = 12;
  auto problem = [](int k, numeric::Matrix& a, numeric::Matrix& b) {
    a = numeric::Matrix(m, n);
    b = numeric::Matrix(m, 1);
    for (int64_t j = 0; j < n; ++j)
      for (int64_t i = 0; i < m; ++i) a(i, j) = static_cast<double>((i * 7 + j * 13 + k * 5) % 29) - 14.0 + 0.01 * static_cast<double>(j);
    for (int64_t i = 0; i < m; ++i) b(i, 0) = static_cast<double>((i * 3 + k) % 11) - 5.0;
  };
  std::vector<std::vector<double>> alone(kThreads);
  for (int k = 0; k < kThreads; ++k) {
    numeric::Matrix a, b;
    problem(k, a, b);
    const numeric::LstsqResult r = numeric::lstsq(a, b);
    alone[static_cast<std::size_t>(k)].assign(r.x.data(), r.x.data() + n);
  }
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k)
    threads.emplace_back([&, k] {
      numeric::Matrix a, b;
      problem(k, a, b);
      for (int round = 0; round < kRounds; ++round) {
        const numeric::LstsqResult r = numeric::lstsq(a, b);
        if (!std::equal(r.x.data(), r.x.data() + n, alone[static_cast<std::size_t>(k)].begin()))
          ++wrong[static_cast<std::size_t>(k)];
      }
    });
  for (std::thread& t : threads) t.join();
  for (int k = 0; k < kThreads; ++k) EXPECT_EQ(wrong[static_cast<std::size_t>(k)], 0) << "thread " << k;
}
