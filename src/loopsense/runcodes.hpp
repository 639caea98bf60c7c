#pragma once
// Mode codes of the control system: a sample whose mode code equals a member
// of MODE_AUTO or MODE_CAS counts as automatic.

#include <vector>

namespace loopsense::runcodes {

inline const std::vector<double> MODE_AUTO = {1.0};
inline const std::vector<double> MODE_CAS = {2.0};

}  // namespace loopsense::runcodes
