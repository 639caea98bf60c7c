// Preloaded into a program by the tests (LD_PRELOAD): every thread the
// program starts adds a line to the file THREAD_SPY_LOG names.

#include <dlfcn.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  if (const char* log = std::getenv("THREAD_SPY_LOG")) {
    if (std::FILE* f = std::fopen(log, "a")) {
      std::fputs("thread\n", f);
      std::fclose(f);
    }
  }
  return real(thread, attr, start, arg);
}
