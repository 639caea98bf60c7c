// Loading a library while the program runs: the errors name the library and
// say why.
#include "loopsense/internal/core/shared_library.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "loopsense/core/errors.hpp"

using namespace loopsense;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(SharedLibrary, FindsFunctionsAndNamesWhatIsMissing) {
  const SharedLibrary libm("libm.so.6", "the math library");
  double (*hypot)(double, double) = nullptr;
  libm.find(hypot, "hypot");
  EXPECT_EQ(hypot(3.0, 4.0), 5.0);

  try {
    double (*none)(double) = nullptr;
    libm.find(none, "no_such_function");
    FAIL() << "found a function that does not exist";
  } catch (const OSError& e) {
    EXPECT_THAT(e.what(), StartsWith("the math library (libm.so.6) has no no_such_function: "));
    EXPECT_THAT(e.what(), HasSubstr("undefined symbol: no_such_function"));
  }

  try {
    const SharedLibrary missing("libloopsense-missing.so.3", "PLplot", true);
    FAIL() << "loaded a library that does not exist";
  } catch (const OSError& e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot load PLplot (libloopsense-missing.so.3): "
              "libloopsense-missing.so.3: cannot open shared object "
              "file: No such file or directory");
  }
}
