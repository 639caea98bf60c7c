#pragma once
// Integer division rounded toward minus infinity (times before the epoch
// stay on the grid point at or before them).

#include <cstdint>

namespace chronostore {

inline int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace chronostore
