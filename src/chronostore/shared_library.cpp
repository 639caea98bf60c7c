/*
 * Wraps dlopen and dlsym so that every failure becomes one line of dlerror's text, passed to the
 * caller's raise function and otherwise thrown as std::runtime_error; lookups reuse the handle and
 * display name set by the constructor.
 */
#include "chronostore/shared_library.hpp"

#include <dlfcn.h>

#include <stdexcept>

namespace chronostore {
namespace {

// dlerror's text on one line (it may end in a newline).
std::string last_dl_error() {
  const char* text = dlerror();
  std::string s = text != nullptr ? text : "unknown error";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

SharedLibrary::SharedLibrary(const char* soname, const char* what, bool global, Raise raise)
    : handle_(dlopen(soname, RTLD_NOW | (global ? RTLD_GLOBAL : RTLD_LOCAL))),
      name_(std::string(what) + " (" + soname + ")"),
      raise_(raise) {
  if (handle_ == nullptr) fail("cannot load " + name_ + ": " + last_dl_error());
}

void* SharedLibrary::symbol(const char* name) const {
  // Clears any earlier error, so the text read after a failed lookup belongs to this dlsym call.
  dlerror();
  void* address = dlsym(handle_, name);
  if (address == nullptr) fail(name_ + " has no " + name + ": " + last_dl_error());
  return address;
}

void SharedLibrary::fail(const std::string& message) const {
  if (raise_ != nullptr) raise_(message);
  throw std::runtime_error(message);
}

}  // namespace chronostore
