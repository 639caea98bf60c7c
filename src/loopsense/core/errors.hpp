#pragma once
// The error types a host of loopsense can receive. Each mirrors the Python
// error of the same name, so callers can tell the kinds apart.

#include <stdexcept>
#include <string>

namespace loopsense {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  // The Python name of the error kind ("TypeError", ...).
  virtual const char* kind() const noexcept { return "Error"; }
};

#define LOOPSENSE_ERROR_KIND(Name)                                  \
  class Name : public Error {                                       \
   public:                                                          \
    using Error::Error;                                             \
    const char* kind() const noexcept override { return #Name; }    \
  };

LOOPSENSE_ERROR_KIND(TypeError)
LOOPSENSE_ERROR_KIND(KeyError)
LOOPSENSE_ERROR_KIND(ValueError)
LOOPSENSE_ERROR_KIND(IndexError)
LOOPSENSE_ERROR_KIND(ZeroDivisionError)
LOOPSENSE_ERROR_KIND(AssertionError)
LOOPSENSE_ERROR_KIND(LinAlgError)
LOOPSENSE_ERROR_KIND(AttributeError)
LOOPSENSE_ERROR_KIND(OSError)

#undef LOOPSENSE_ERROR_KIND

// Internal consistency check: throws AssertionError (never aborts).
inline void check(bool condition, const char* message = "") {
  if (!condition) throw AssertionError(message);
}

}  // namespace loopsense
