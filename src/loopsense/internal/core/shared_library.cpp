/*
 * Loads a shared library with dlopen and resolves its symbols with dlsym. Each failure becomes an
 * OSError that names the library as "<what> (<soname>)" and carries dlerror's text, with trailing
 * newlines and spaces trimmed.
 */
#include "loopsense/internal/core/shared_library.hpp"

#include <dlfcn.h>

#include "loopsense/core/errors.hpp"

namespace loopsense {

namespace {

// dlerror's text on one line (it may end in a newline).
std::string last_dl_error() {
  const char* text = dlerror();
  std::string s = text != nullptr ? text : "unknown error";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

SharedLibrary::SharedLibrary(const char* soname, const char* what, bool global)
    : handle_(dlopen(soname, RTLD_NOW | (global ? RTLD_GLOBAL : RTLD_LOCAL))),
      name_(std::string(what) + " (" + soname + ")") {
  if (handle_ == nullptr) throw OSError("cannot load " + name_ + ": " + last_dl_error());
}

void* SharedLibrary::symbol(const char* name) const {
  // Clears any earlier dlerror state, so the text read after a failed lookup belongs to this dlsym
  // call.
  dlerror();
  void* address = dlsym(handle_, name);
  if (address == nullptr) throw OSError(name_ + " has no " + name + ": " + last_dl_error());
  return address;
}

}  // namespace loopsense
