#pragma once
// A shared library opened while the program runs rather than at start, for
// the libraries only some runs need (the PostgreSQL client, the chart
// libraries): a process that never uses them does not load them, nor what
// they bring. The one place where this code base calls dlopen and dlsym.

#include <string>
#include <type_traits>

namespace chronostore {

class SharedLibrary {
 public:
  // Called with the one-line text of a failure; it throws the caller's own
  // error type. Should it return, std::runtime_error is thrown instead.
  using Raise = void (*)(const std::string& message);

  // Opens the library by its SONAME with every symbol bound at once; `what`
  // names it for people ("PLplot"). A library that cannot be loaded raises
  // "cannot load <what> (<soname>): <dlerror's text>". With `global`, the
  // libraries it loads later (plug-ins) may bind to its symbols too. The
  // library stays loaded until the process ends.
  SharedLibrary(const char* soname, const char* what, bool global = false, Raise raise = nullptr);

  // Points fn at the library's function `name`; raises "<what> (<soname>)
  // has no <name>: <dlerror's text>" when it has none.
  template <class Fn>
  void find(Fn*& fn, const char* name) const {
    static_assert(std::is_function_v<Fn>);
    fn = reinterpret_cast<Fn*>(symbol(name));
  }

 private:
  void* symbol(const char* name) const;
  [[noreturn]] void fail(const std::string& message) const;

  void* handle_;
  std::string name_;
  Raise raise_;
};

}  // namespace chronostore
