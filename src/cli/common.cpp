#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

#include "command.hpp"
#include "loopsense/core/errors.hpp"

namespace loopsense::cli {

int fail(const std::string& message, int code) {
  // The message may quote a path, an argument or a line of input: its control
  // characters are escaped here, where every error line passes.
  std::cerr << "loopsense: " << loopsense::escape_controls(message) << '\n';
  return code;
}

std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return loopsense::escape_controls(text);
}

bool read_file(const std::string& path, std::string& text, std::string& error) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    error = "is a directory";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::strerror(errno);
    return false;
  }
  // One buffer of the file's size; a file that is not regular (a pipe) or
  // that grows meanwhile is read on to its end.
  const auto size = std::filesystem::file_size(path, ec);
  text.assign(ec ? 0 : static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  char chunk[1 << 16];
  while (in && !in.eof()) {
    in.read(chunk, sizeof chunk);
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) {
    error = "read error";
    return false;
  }
  return true;
}

void keep_freed_memory() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest glibc takes
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_TOP_PAD, 16 << 20);
}

void* heap_head_filler = nullptr;

void reserve_heap(std::size_t input_bytes) {
  // An assessment holds about 30 bytes for every byte of its request at its
  // peak; untouched reserved pages cost nothing.
  constexpr std::size_t kHuge = 2 << 20;
  const std::size_t want = (std::size_t{32} << 20) + std::min<std::size_t>(input_bytes, std::size_t{32} << 20) * 32;
  mallopt(M_TOP_PAD, static_cast<int>(want));
  // A block above the current top makes the heap grow by the pad; freed, it
  // stays in the heap.
  void* block = std::malloc(std::size_t{8} << 20);
  if (block == nullptr) return;
  const auto at = reinterpret_cast<std::uintptr_t>(block);
  const auto from = (at + kHuge - 1) & ~(kHuge - 1);
  std::free(block);
  // The heap below its first huge-page boundary can only have small pages, a
  // fault each (the request's text alone would take some 300 of them). A
  // block that is never touched nor freed fills it, so that what the job
  // allocates next starts on the boundary. (Kept in a global: a compiler may
  // drop an allocation whose pointer is never used.)
  if (from - at > 4096) heap_head_filler = std::malloc(from - at - 64);
  const auto to = reinterpret_cast<std::uintptr_t>(sbrk(0)) & ~(kHuge - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  mallopt(M_TOP_PAD, 16 << 20);
}

void keep_until_exit(loopsense::Value v) {
  static auto* kept = new std::vector<loopsense::Value>;
  kept->push_back(std::move(v));
}

void exit_now(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace loopsense::cli
