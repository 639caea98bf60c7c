#pragma once
// Readers of the time-series store: tag data laid on one time grid as a
// float matrix with one column per requested tag.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "chronostore/conn.hpp"
#include "chronostore/datetime.hpp"

namespace loopsense::seriesfetch {

// Row-major float32 matrix.
struct FloatMatrix {
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::vector<float> data;

  float& operator()(std::size_t r, std::size_t c) { return data[r * cols + c]; }
  float operator()(std::size_t r, std::size_t c) const { return data[r * cols + c]; }
};

// What both readers return: the grid times (epoch seconds, ascending) and a
// times x tags matrix, column c for entry c of the requested tag ids; NaN
// where no value arrived. The empty pair has no times and a 0 x 0 matrix.
struct AlignedPair {
  std::vector<int64_t> times;
  FloatMatrix values;
};

// Seconds of a monotonic clock; the readers time themselves with it.
using Clock = std::function<double()>;

// Good raw samples of the tags on the grid of every whole second from `start`
// to `end` (both truncated toward zero, both included). A sample is good when
// its quality code masked by HIGH_MASK equals HIGH_GOOD, or it has none.
// Samples of tags not asked for and outside the grid are dropped; a tag listed
// twice fills both columns. A call over one second logs its timing on the
// logger "seriesfetch".
AlignedPair fetch_tsdata_aligned_numpy(chronostore::Connection& conn, const std::vector<int64_t>& tag_ids,
                                       const chronostore::DateTime& start, const chronostore::DateTime& end);
AlignedPair fetch_tsdata_aligned_numpy(chronostore::Connection& conn, const std::vector<int64_t>& tag_ids,
                                       const chronostore::DateTime& start, const chronostore::DateTime& end,
                                       const Clock& clock);

// One value column of an aggregate table on the table's step grid (60, 3600
// or 86400 s) between the aligned `start` and `end`. `table` is
// "tsdata_minutely", "tsdata_hourly" or "tsdata_daily", optionally with
// "public." in front; `value_column` is "first_value", "avg_value",
// "max_value" or "min_value"; anything else is a ValueError naming the
// argument. An empty tag list (a warning) or a `start` after `end` (an error
// line) gives the empty pair without asking the store.
AlignedPair fetch_aggregated_tsdata_aligned_numpy(chronostore::Connection& conn, const std::string& table,
                                                  const std::string& value_column,
                                                  const std::vector<int64_t>& tag_ids,
                                                  const chronostore::DateTime& start,
                                                  const chronostore::DateTime& end);
AlignedPair fetch_aggregated_tsdata_aligned_numpy(chronostore::Connection& conn, const std::string& table,
                                                  const std::string& value_column,
                                                  const std::vector<int64_t>& tag_ids,
                                                  const chronostore::DateTime& start,
                                                  const chronostore::DateTime& end, const Clock& clock);

// The shape of the grid a reader lays out for these arguments, known before
// the store is asked, so that a host can refuse a fetch too large to hold
// (4 bytes a cell and 8 a time). Empty where the reader returns the empty
// pair; the aggregated one raises what its reader raises for a bad `table`
// or incomparable times.
struct GridShape {
  uint64_t times = 0;
  uint64_t columns = 0;
  // times x columns, or the largest uint64_t where that does not fit.
  uint64_t cells() const;
};
GridShape raw_grid_shape(const std::vector<int64_t>& tag_ids, const chronostore::DateTime& start,
                         const chronostore::DateTime& end);
GridShape aggregated_grid_shape(const std::string& table, const std::vector<int64_t>& tag_ids,
                                const chronostore::DateTime& start, const chronostore::DateTime& end);

// Fills the NaN of a series in place from the last valid value before each
// (see utilities); the readers leave their gaps as NaN.
void nan_forward_fill_1d_inplace(std::span<double> arr);

}  // namespace loopsense::seriesfetch
