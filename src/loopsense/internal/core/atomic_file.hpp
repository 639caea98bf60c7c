#pragma once
// The one way loopsense writes a whole file, as cp writes one: a regular file
// or a missing name is written under a temporary name in its folder and
// renamed to it once complete, so that it is either the whole text or
// untouched. A symbolic link is followed (a relative one from the folder it
// lies in) to the name it leads to, which is replaced (or made, when the link
// dangles) in its own folder; the link stays. A character device or a FIFO
// (a terminal, a pipe, /dev/null) is written straight through
// and stays what it is; opening a FIFO waits for its reader. A directory, a
// socket, a block device or a loop of links is refused.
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

// Writes bytes to target. On failure the temporary file is removed and
// OSError says "cannot write '<target>': <why>" ("'<target>' (a link to
// '<name>')" when the target's links lead elsewhere).
void write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// The same for text made piece by piece: `produce` hands the bytes to the
// sink it is given, in order, and the file holds them all or is untouched
// (what is written straight through has gone as it was given). An exception
// from `produce` removes the temporary file and goes on.
using ByteSink = std::function<void(std::string_view)>;
void write_file_atomically(const std::filesystem::path& target, const std::function<void(const ByteSink&)>& produce);

}  // namespace loopsense
