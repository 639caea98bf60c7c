#pragma once
// The run-time library loader (chronostore/shared_library.hpp) as the library
// uses it for the chart libraries: its failures are OSError.

#include <string>

#include "chronostore/shared_library.hpp"
#include "loopsense/core/errors.hpp"

namespace loopsense {

class SharedLibrary : public chronostore::SharedLibrary {
 public:
  // OSError "cannot load <what> (<soname>): <dlerror's text>" when the
  // library cannot be loaded, and from find() when it lacks a function.
  SharedLibrary(const char* soname, const char* what, bool global = false)
      : chronostore::SharedLibrary(soname, what, global, [](const std::string& message) { throw OSError(message); }) {}
};

}  // namespace loopsense
