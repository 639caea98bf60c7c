#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "loopsense/internal/core/atomic_file.hpp"
#include "loopsense/core/errors.hpp"
#include "loopsense/internal/core/partial_files.hpp"
#include "test_support.hpp"

using namespace loopsense;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Runs body in a child process; its wait status. The child ends with exit
// code 0 when body returns.
int in_child(const std::function<void()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

class AtomicFile : public ::testing::Test {
 protected:
  test_support::ScratchDir scratch_{"atomic_file_test"};
  const fs::path& dir_ = scratch_.path();
};

}  // namespace

TEST_F(AtomicFile, ReplacesTheTargetAndLeavesNothingElse) {
  const fs::path target = dir_ / "response.json";
  write_file_atomically(target, "first");
  write_file_atomically(target, "second, longer");
  EXPECT_EQ(slurp(target), "second, longer");
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"response.json"});

  // A name as long as the folder allows still gets its temporary file.
  const fs::path longest = dir_ / std::string(255, 'n');
  write_file_atomically(longest, "x");
  EXPECT_EQ(slurp(longest), "x");
}

// Text made piece by piece lands whole; a producer that fails half way
// leaves the earlier file as it was and no temporary file.
TEST_F(AtomicFile, PiecesLandWholeOrNotAtAll) {
  const fs::path target = dir_ / "response.json";
  write_file_atomically(target, [](const ByteSink& sink) {
    sink("{\"a\": ");
    sink("");
    sink("[1, 2]}");
  });
  EXPECT_EQ(slurp(target), "{\"a\": [1, 2]}");
  EXPECT_THROW(write_file_atomically(target,
                                     [](const ByteSink& sink) {
                                       sink("{\"half");
                                       throw ValueError("stopped");
                                     }),
               ValueError);
  EXPECT_EQ(slurp(target), "{\"a\": [1, 2]}");
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"response.json"});
}

// Anyone who can write into the folder can plant symbolic links under the
// names a writer might use: none of them is followed, the file they point to
// stays as it was, and the target becomes a file of its own.
TEST_F(AtomicFile, PlantedLinksAreNeverFollowed) {
  const fs::path victim = dir_ / "victim.txt";
  std::ofstream(victim) << "precious";
  const std::string pid = std::to_string(::getpid());
  for (const std::string& planted : {".response.json." + pid + ".part", "response.json." + pid + ".part"})
    fs::create_symlink(victim, dir_ / planted);

  const fs::path target = dir_ / "response.json";
  write_file_atomically(target, "response");
  EXPECT_EQ(slurp(victim), "precious");
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(slurp(target), "response");
  EXPECT_EQ(names_in(dir_).size(), 4u);
}

TEST_F(AtomicFile, FailuresNameTheTargetAndLeaveNothingBehind) {
  fs::create_directory(dir_ / "taken");
  struct Case {
    fs::path target;
    std::string why;
  };
  const Case cases[] = {
      {dir_ / "missing" / "out.json", "No such file or directory"},
      {dir_ / "taken", "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.string());
    try {
      write_file_atomically(c.target, "text");
      ADD_FAILURE() << "written";
    } catch (const OSError& e) {
      EXPECT_EQ(std::string(e.what()), "cannot write '" + c.target.string() + "': " + c.why);
    }
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"taken"});
  }
}

// A file size limit stops the process with SIGXFSZ in the middle of the
// write: the temporary file goes with it. Where the signal is ignored, the
// write fails with an error instead, and again nothing stays.
TEST_F(AtomicFile, FileSizeLimitLeavesNoTemporaryFile) {
  const std::string big(1 << 20, 'x');
  const fs::path target = dir_ / "big.bin";
  const auto write_with_limit = [&] {
    const rlimit small{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &small);
    write_file_atomically(target, big);
  };
  const int killed = in_child(write_with_limit);
  ASSERT_TRUE(WIFSIGNALED(killed)) << killed;
  EXPECT_EQ(WTERMSIG(killed), SIGXFSZ);
  EXPECT_TRUE(names_in(dir_).empty());

  const int refused = in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    try {
      write_with_limit();
    } catch (const OSError&) {
      ::_exit(3);
    }
  });
  ASSERT_TRUE(WIFEXITED(refused));
  EXPECT_EQ(WEXITSTATUS(refused), 3);
  EXPECT_TRUE(names_in(dir_).empty());
}

// SIGINT and SIGTERM while a file is registered remove it, and the process
// still ends by that signal.
TEST_F(AtomicFile, StopSignalsRemoveRegisteredFiles) {
  for (const int sig : {SIGINT, SIGTERM, SIGXFSZ}) {
    SCOPED_TRACE(sig);
    const fs::path partial = dir_ / ".out.part";
    const int status = in_child([&] {
      std::ofstream(partial) << "half";
      PartialFileGuard guard(partial);
      ::raise(sig);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_FALSE(fs::exists(partial));
  }
}

// A signal the host handles or ignores stays the host's: the file stays, and
// the host's handler is in place after the write as before it.
TEST_F(AtomicFile, TheHostsOwnSignalHandlingIsLeftAlone) {
  static volatile sig_atomic_t seen = 0;
  const fs::path partial = dir_ / ".out.part";
  const int status = in_child([&] {
    ::signal(SIGTERM, [](int) { seen = 1; });
    ::signal(SIGINT, SIG_IGN);
    const auto host_term = ::signal(SIGTERM, SIG_IGN);
    ::signal(SIGTERM, host_term);
    {
      std::ofstream(partial) << "half";
      PartialFileGuard guard(partial);
      ::raise(SIGTERM);
      ::raise(SIGINT);
    }
    if (seen != 1 || !fs::exists(partial)) ::_exit(4);
    if (::signal(SIGTERM, SIG_IGN) != host_term) ::_exit(5);
    // The default action, which the guard took over for SIGXFSZ, is back.
    if (::signal(SIGXFSZ, SIG_DFL) != SIG_DFL) ::_exit(6);
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
