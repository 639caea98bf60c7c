#pragma once
// The request dump: a request saved as a Python pickle (protocol 4) in the
// dump folder, named after the loop, the time and the sample count, so that
// existing tools can load it.

#include <cstddef>
#include <filesystem>

#include "loopsense/core/value.hpp"

namespace loopsense::loopdispatch {

// Writes request to "<folder>/<loop_name>_ID<loop_id>_<local time>_<n>_1s.bin"
// (the folder is made when missing; a relative one lies under the working
// directory). A dump never replaces a file: where the name is taken (say by
// a dump of the same loop in the same second, from this process or another)
// it is "..._1s_1.bin", else "..._1s_2.bin" and so on, the first that is free
// (see new_file.hpp). A loop_name that is not text is a TypeError; a name or
// id that would lead out of the folder (a path separator, NUL, "." or "..")
// is a ValueError before anything is written; a folder or file that cannot be
// written is an OSError. The file appears only once it is complete.
void dump_request(const Value& request, const Dict& loop_info, std::size_t n,
                  const std::filesystem::path& folder);

}  // namespace loopsense::loopdispatch
