#pragma once
// Valve diagnosis display: the PV and OP spectra, the scatter of PV over OP
// with a local linear kernel-regression curve through it, a fixed sketch of a
// valve stiction cycle and two texts, prepared for the diagnosis chart.

#include <span>
#include <vector>

#include "loopsense/core/value.hpp"
#include "loopsense/task_framework.hpp"

namespace loopsense::rootcause {

// Local linear (first-order) kernel regression of y_train on x_train with the
// Gaussian kernel exp(-u^2 / 2), u = (x - x0) / bandwidth: for each point of
// x_eval the intercept of the weighted least-squares line through all pairs.
// A point where every weight underflows to 0 gets the plain mean of y_train;
// one whose 2 x 2 normal equations have |det| < 1e-12 the kernel-weighted
// mean. A zero bandwidth follows IEEE arithmetic (NaN at training inputs, the
// mean elsewhere). x_train and y_train of different lengths (neither of length
// 1) are a ValueError once a point has non-zero weights.
std::vector<double> local_linear_kernel_regression(std::span<const double> x_train,
                                                   std::span<const double> y_train,
                                                   std::span<const double> x_eval, double bandwidth);

// The valve-diagnosis display. OP and PV are decimated by
// s = min(max(N // 400, 1), 60) (N = PV's length); SP and loop_state_array are
// accepted and not read; loop_state is taken as an integer (a float is
// truncated, a non-number is a TypeError) and not read further. Draws one
// value from the process-wide generator (numeric::random_rand) for the
// test-stage dead-band text. Returns, in this order, Diagnosis_freqs,
// Diagnosis_PVfft, Diagnosis_OPfft, Diagnosis_Scatter_OP,
// Diagnosis_Scatter_PV, Diagnosis_Scatter_PrdLine_OP,
// Diagnosis_Scatter_PrdLine_PV, Diagnosis_Msg_Str_1, Diagnosis_Msg_Str_2,
// Diagnosis_Valve_Stiction_x, Diagnosis_Valve_Stiction_y.
TaskResult Loop_rootcause(std::span<const double> SP, std::span<const double> OP,
                          std::span<const double> PV, const Value& loop_state_array,
                          const Value& loop_state, Dict* d1 = nullptr, Dict* d2 = nullptr,
                          Dict* d3 = nullptr);

}  // namespace loopsense::rootcause
