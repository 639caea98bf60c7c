#pragma once
// A shared library opened while the program runs rather than at start, for
// the libraries only some runs need (the chart libraries): a process that
// never draws a chart does not load them, nor what they bring.

#include <string>
#include <type_traits>

namespace loopsense {

class SharedLibrary {
 public:
  // Opens the library by its SONAME with every symbol bound at once; `what`
  // names it for people ("PLplot"). OSError "cannot load <what>
  // (<soname>): <dlerror's text>" when it cannot be loaded. With `global`,
  // the libraries it loads later (plug-ins) may bind to its symbols too.
  // The library stays loaded until the process ends.
  SharedLibrary(const char* soname, const char* what, bool global = false);

  // Points fn at the library's function `name`; OSError when it has none.
  template <class Fn>
  void find(Fn*& fn, const char* name) const {
    static_assert(std::is_function_v<Fn>);
    fn = reinterpret_cast<Fn*>(symbol(name));
  }

 private:
  void* symbol(const char* name) const;

  void* handle_;
  std::string name_;
};

}  // namespace loopsense
