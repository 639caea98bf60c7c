// The vectorised loops have an AVX and an SSE2 form, and the processor picks
// one: an assessment must answer the same, bit for bit, with either. The
// example day and stretches of it whose lengths leave every remainder of four.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "example_day.hpp"
#include "loopsense/core/json.hpp"
#include "loopsense/internal/numeric/lanes.hpp"
#include "loopsense/loopdispatch.hpp"
#include "loopsense/numeric/random.hpp"

using namespace loopsense;

namespace {

std::string answer(const Value& request, bool avx) {
  numeric::allow_avx(avx);
  numeric::random_seed(11);  // the diagnosis draws its dead-band figure
  loopdispatch::AssessOptions options;
  options.diagnosis = true;
  options.pid = true;
  options.echo = nullptr;
  const Value response = loopdispatch::loopsense_main(request.deep_copy(), options);
  numeric::allow_avx(true);
  return dump_json(response);
}

}  // namespace

TEST(VectorForms, AvxAndSse2AnswerAlike) {
  numeric::allow_avx(true);
  if (!numeric::has_avx()) GTEST_SKIP() << "this processor runs the SSE2 form only";
  struct Case {
    std::size_t start, length;
  };
  for (const Case c : {Case{0, 86400}, Case{9000, 7201}, Case{30000, 7202}, Case{52000, 7203}}) {
    SCOPED_TRACE("samples " + std::to_string(c.start) + " + " + std::to_string(c.length));
    const Value request(test_support::example_stretch(c.start, c.length));
    const std::string with_avx = answer(request, true);
    const std::string with_sse2 = answer(request, false);
    ASSERT_EQ(with_avx.size(), with_sse2.size());
    EXPECT_TRUE(with_avx == with_sse2) << "first difference at byte "
                                       << std::mismatch(with_avx.begin(), with_avx.end(), with_sse2.begin()).first -
                                              with_avx.begin();
  }
}
