// The oscillation task's inner steps, apart from its public face so that the
// tests can check them one by one.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "loopsense/swingscan.hpp"

namespace loopsense::swingscan {

namespace detail {
// The segment detection's condensing step: the rows scoring below 100 are
// sorted by score (stable, so equal scores keep grid order); each sample of
// score_array gets the lowest score of those covering it, 100 where none
// does. Returns the top row: the first sorted candidate, else the last row.
FrameRow condense_rows(const std::vector<FrameRow>& rows, std::span<int64_t> score_array);
// A period of `period` samples taken every data_sampling_time seconds,
// written in seconds: "59sec", "1min0sec", "1h0min0sec".
std::string period_text(int64_t period, int64_t data_sampling_time = 1);
// The (Chinese, English) messages for a loop score and its typical period in
// samples: severe below 70, plain below 90, none from 90.
std::pair<std::string, std::string> oscillation_messages(double loop_score, int64_t period,
                                                         int64_t data_sampling_time = 1);
}  // namespace detail

}  // namespace loopsense::swingscan
