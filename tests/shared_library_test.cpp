// Loading a library while the program runs: the errors name the library and
// say why.
#include "loopsense/internal/core/shared_library.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "chronostore/conn.hpp"
#include "chronostore/shared_library.hpp"
#include "loopsense/core/errors.hpp"

using namespace loopsense;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(SharedLibrary, FindsFunctionsAndNamesWhatIsMissing) {
  // The second argument is the description that opens every error text, ahead of the file name in
  // brackets.
  const SharedLibrary libm("libm.so.6", "the math library");
  double (*hypot)(double, double) = nullptr;
  // find fills the given function pointer with the named symbol, so hypot is then called directly.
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
    // The text is "cannot load", the description, the file in brackets, then the loader's message
    // verbatim.
    EXPECT_EQ(std::string(e.what()),
              "cannot load PLplot (libloopsense-missing.so.3): "
              "libloopsense-missing.so.3: cannot open shared object "
              "file: No such file or directory");
  }
}

// The store client loads libpq through the same loader: the same texts, in
// the error type its caller gives (std::runtime_error when none is given).
TEST(SharedLibrary, OneLoaderServesEveryCallerInItsOwnErrorType) {
  using chronostore::StoreError;
  // Passed as the fourth argument, this thrower sets the exception type for loading and, further
  // down, for find.
  const auto raise_store_error = [](const std::string& m) { throw StoreError(m); };
  const std::string no_lib =
      "cannot load the store client (libloopsense-missing.so.5): libloopsense-missing.so.5: cannot open shared "
      "object file: No such file or directory";
  const struct {
    const char* kind;
    std::function<void()> load;
    std::function<bool(const std::exception&)> has_kind;
  } cases[] = {
      {"StoreError",
       [&] { chronostore::SharedLibrary("libloopsense-missing.so.5", "the store client", false, raise_store_error); },
       [](const std::exception& e) { return dynamic_cast<const StoreError*>(&e) != nullptr; }},
      {"OSError", [] { SharedLibrary("libloopsense-missing.so.5", "the store client"); },
       [](const std::exception& e) { return dynamic_cast<const OSError*>(&e) != nullptr; }},
      {"runtime_error", [] { chronostore::SharedLibrary("libloopsense-missing.so.5", "the store client"); },
       [](const std::exception& e) { return typeid(e) == typeid(std::runtime_error); }},
  };
  for (const auto& c : cases) {
    try {
      c.load();
      ADD_FAILURE() << c.kind << ": loaded a library that does not exist";
    } catch (const std::exception& e) {
      EXPECT_TRUE(c.has_kind(e)) << c.kind;
      // All three callers must see one identical message; only the type differs.
      EXPECT_EQ(e.what(), no_lib) << c.kind;
    }
  }

  // A library that loads still reports an absent symbol through the thrower given at construction.
  const chronostore::SharedLibrary libm("libm.so.6", "the math library", false, raise_store_error);
  double (*none)(double) = nullptr;
  try {
    libm.find(none, "no_such_function");
    FAIL() << "found a function that does not exist";
  } catch (const StoreError& e) {
    EXPECT_THAT(e.what(), StartsWith("the math library (libm.so.6) has no no_such_function: "));
  }
}
