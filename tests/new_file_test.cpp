#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "loopsense/core/errors.hpp"
#include "loopsense/internal/core/new_file.hpp"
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

// Runs body in a child process; its wait status (exit code 0 when body
// returns).
int in_child(const std::function<void()>& body) {
  std::fflush(nullptr);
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

}  // namespace

// Whatever holds a name (a file, a dangling link, a folder) keeps it; the
// new file takes the first free name of the series, and nothing else stays.
TEST(NewFile, TakesTheFirstFreeNameAndReplacesNothing) {
  const test_support::ScratchDir scratch("new_file_test");
  const fs::path& dir = scratch.path();
  std::ofstream(dir / "x.bin") << "old";
  fs::create_symlink("gone", dir / "x_1.bin");
  fs::create_directory(dir / "x_2.bin");
  const mode_t old_mask = ::umask(027);
  EXPECT_EQ(write_new_file(dir, "x.bin", "first"), "x_3.bin");
  EXPECT_EQ(write_new_file(dir, "x.bin", "second"), "x_4.bin");
  EXPECT_EQ(write_new_file(dir, "y.bin", "third"), "y.bin");
  ::umask(old_mask);

  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"x.bin", "x_1.bin", "x_2.bin", "x_3.bin", "x_4.bin", "y.bin"}));
  EXPECT_EQ(slurp(dir / "x.bin"), "old");
  EXPECT_EQ(fs::read_symlink(dir / "x_1.bin"), "gone");
  EXPECT_TRUE(fs::is_directory(dir / "x_2.bin"));
  EXPECT_EQ(slurp(dir / "x_3.bin"), "first");
  EXPECT_EQ(slurp(dir / "x_4.bin"), "second");
  EXPECT_EQ(slurp(dir / "y.bin"), "third");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "y.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  try {
    write_new_file(dir / "y.bin", "z.bin", "x");
    ADD_FAILURE() << "no error";
  } catch (const OSError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot write '" + (dir / "y.bin" / "z.bin").string() + "': Not a directory");
  }
}

// A write cut off by the file size limit leaves no temporary file, whether
// SIGXFSZ ends the process or the write fails.
TEST(NewFile, FileSizeLimitLeavesNothingBehind) {
  const test_support::ScratchDir scratch("new_file_test");
  const fs::path& dir = scratch.path();
  const auto write_with_limit = [&] {
    const rlimit small{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &small);
    write_new_file(dir, "big.bin", std::string(1 << 20, 'x'));
  };
  const int killed = in_child(write_with_limit);
  ASSERT_TRUE(WIFSIGNALED(killed)) << killed;
  EXPECT_EQ(WTERMSIG(killed), SIGXFSZ);
  EXPECT_TRUE(names_in(dir).empty());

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
  EXPECT_TRUE(names_in(dir).empty());
}
