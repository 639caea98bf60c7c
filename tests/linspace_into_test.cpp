/*
 * Checks that linspace_into, which fills a caller's span, gives bit for bit what linspace returns:
 * spans of zero, one, two and many points, equal ends, a falling range and ends twenty-four
 * decades apart.
 */
#include "loopsense/internal/numeric/linspace_into.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "loopsense/internal/numeric/basic.hpp"

using namespace loopsense;

TEST(LinspaceInto, SameBitsAsLinspace) {
  struct Row {
    double start, stop;
    int64_t num;
  };
  for (const Row row : {Row{0.0, 6.0, 6}, Row{0.0, 6.0, 7}, Row{3.0, 3.0, 5}, Row{1.1, -2.7, 2},
                        Row{5.0, 9.0, 1}, Row{0.1, 0.7, 3601}, Row{1e-12, 1e12, 97}, Row{-4.5, 4.5, 0}}) {
    const std::vector<double> expected = numeric::linspace(row.start, row.stop, row.num);
    // The span sits between two guard slots of -1.0, so any write before or after it shows up in
    // the first two checks.
    std::vector<double> got(static_cast<std::size_t>(row.num) + 2, -1.0);
    numeric::linspace_into(std::span<double>(got).subspan(1, static_cast<std::size_t>(row.num)), row.start,
                           row.stop);
    EXPECT_EQ(got.front(), -1.0);
    EXPECT_EQ(got.back(), -1.0);
    EXPECT_EQ(std::vector<double>(got.begin() + 1, got.end() - 1), expected) << row.start << " " << row.stop;
  }
}
