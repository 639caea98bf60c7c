#pragma once
// The text forms in which values enter chart titles and labels, as the
// charts' Python host writes them.

#include <string>

#include "loopsense/core/value.hpp"

namespace loopsense::chartview {

// str(v): a text unchanged, 87 as "87", 87.25 as "87.25", 6.0 as "6.0".
std::string plain_form(const Value& v);
// repr(v): a text in quotes ('FIC101'), a number as its plain form.
std::string repr_form(const Value& v);
// str(int(v)): a float truncated toward zero, an integer unchanged, a text
// holding a decimal integer read as one. TypeError for anything else
// (a text that is no integer included).
std::string int_form(const Value& v);
// format(v, ".<decimals>f"): fixed point, rounded half to even on the binary
// value (87.5 -> "88", 86.5 -> "86", 0.125 -> "0.12"). ValueError for a text,
// TypeError for other non-numbers.
std::string fixed_form(const Value& v, int decimals);
// "%f" % v: six decimals. TypeError for a non-number.
std::string percent_f_form(const Value& v);

}  // namespace loopsense::chartview
