#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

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

bool stdout_written() {
  std::cout.flush();
  if (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout) != 0) return false;
  // Some file systems report a failed write only when the file is closed; a
  // duplicate descriptor closes that way while stdout itself stays open.
  const int copy = ::dup(STDOUT_FILENO);
  return copy >= 0 && ::close(copy) == 0;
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

}  // namespace loopsense::cli
