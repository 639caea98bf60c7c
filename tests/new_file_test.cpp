/*
 * Checks that write_new_file never overwrites anything already holding a name. A regular file, a
 * dangling symlink and a directory each block their name, so successive writes take the next free
 * suffixed name in turn. It also checks that the new file's mode follows the process umask, and
 * that writing into a path that is not a directory throws OSError naming the full target.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "loopsense/core/errors.hpp"
#include "loopsense/internal/core/new_file.hpp"
#include "test_support.hpp"

using namespace loopsense;
namespace fs = std::filesystem;

using test_support::names_in;
using test_support::slurp;

// Whatever holds a name (a file, a dangling link, a folder) keeps it; the
// new file takes the first free name of the series, and nothing else stays.
TEST(NewFile, TakesTheFirstFreeNameAndReplacesNothing) {
  const test_support::ScratchDir scratch("new_file_test");
  const fs::path& dir = scratch.path();
  std::ofstream(dir / "x.bin") << "old";
  fs::create_symlink("gone", dir / "x_1.bin");
  fs::create_directory(dir / "x_2.bin");
  // Mask 027 clears group write and every bit for others, so the new file is expected to end at
  // 0640, as checked below; the old mask is put back before the checks run.
  const mode_t old_mask = ::umask(027);
  EXPECT_EQ(write_new_file(dir, "x.bin", "first"), "x_3.bin");
  EXPECT_EQ(write_new_file(dir, "x.bin", "second"), "x_4.bin");
  // A base name that nothing holds is used as given, with no suffix.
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
    // y.bin is a regular file, so using it as the folder fails with "Not a directory", and the
    // message quotes the joined path.
    write_new_file(dir / "y.bin", "z.bin", "x");
    ADD_FAILURE() << "no error";
  } catch (const OSError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot write '" + (dir / "y.bin" / "z.bin").string() + "': Not a directory");
  }
}
