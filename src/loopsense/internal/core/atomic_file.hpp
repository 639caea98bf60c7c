#pragma once
// The one way loopsense writes a whole file: under a temporary name in the
// target's folder, renamed to the target once complete, so that the target
// is either the whole text or untouched.
//
// The temporary file is hidden, has a random part in its name and is created
// new (never through an existing name or a symbolic link someone planted in
// the folder); it is flushed to disk before the rename. SIGINT, SIGTERM and
// SIGXFSZ arriving while it is written remove it before the process ends
// (see partial_files.hpp); a SIGKILL leaves it behind.

#include <filesystem>
#include <functional>
#include <string_view>

namespace loopsense {

// Writes bytes to target through a temporary file beside it. On failure the
// temporary file is removed and OSError says "cannot write '<target>': <why>".
void write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// The same for text made piece by piece: `produce` hands the bytes to the
// sink it is given, in order, and the file holds them all or is untouched.
// An exception from `produce` removes the temporary file and goes on.
using ByteSink = std::function<void(std::string_view)>;
void write_file_atomically(const std::filesystem::path& target, const std::function<void(const ByteSink&)>& produce);

}  // namespace loopsense
