#pragma once
// The text forms of a fetch result, made row by row and handed to a sink in
// pieces of some tens of kilobytes, so that the whole text is never held:
//   JSON  {"times": [...],\n"tag_ids": [...],\n"values": [\n[...],\n[...]]}
//   CSV   time,<tag>,...  then one line per time
// A value that never arrived (NaN) is null in JSON and an empty cell in CSV;
// an infinite one is Infinity / -Infinity in JSON (as Python's json module
// writes and reads them) and inf / -inf in CSV.

#include <cstdint>
#include <vector>

#include "loopsense/internal/core/atomic_file.hpp"
#include "loopsense/seriesfetch.hpp"

namespace loopsense::cli {

void write_fetch_json(const seriesfetch::AlignedPair& p, const std::vector<int64_t>& tags, const ByteSink& sink);
void write_fetch_csv(const seriesfetch::AlignedPair& p, const std::vector<int64_t>& tags, const ByteSink& sink);

}  // namespace loopsense::cli
