#pragma once
// Helpers that give C++ code the Python behaviour the host expects:
// integer conversion with truncation, truthiness, floor division, the str and
// repr texts of values, type names and the type-error texts of the dynamic
// boundary.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "loopsense/core/value.hpp"

namespace loopsense {

// Python type name of a value: NoneType, bool, int, float, str, list, dict,
// numpy.ndarray.
std::string py_type_name(const Value& v);

// "Argument '<name>' has incorrect type (expected <expected>, got <type>)"
std::string argument_type_message(std::string_view name, std::string_view expected,
                                  const Value& got);
// "Expected <expected>, got <type>"
std::string expected_type_message(std::string_view expected, const Value& got);

// A parameter declared as a dictionary: exactly a dict, else TypeError naming
// the parameter.
Dict& require_dict_arg(const Value& v, std::string_view name);
// A value declared as a dictionary inside a function: a dict or null (nullptr),
// else TypeError "Expected dict, got ...".
Dict* expect_dict_or_null(const Value& v);
// A parameter declared as a text: exactly a str.
const std::string& require_str_arg(const Value& v, std::string_view name);

// A parameter declared as an integer: an int unchanged, a float or bool
// truncated toward zero; anything else is a TypeError naming the parameter.
// A non-finite float raises (ValueError for NaN, OverflowError-like
// ValueError for infinity), as int() does.
int64_t to_int_arg(const Value& v, std::string_view name);
// Python int(x) of a double: truncation toward zero behind a finiteness check.
int64_t trunc_to_int(double x);
// Python float(x) of a value: int, float or bool; else TypeError.
double to_float_arg(const Value& v, std::string_view name);

// Python truthiness. Arrays follow NumPy: empty is false, one element is its
// own truth, more raise ValueError.
bool truthy(const Value& v);

// np.asarray(v, dtype=float) of a one-dimensional sequence: an int or float
// array, or a list of numbers, bools and None (None becomes NaN). Anything else
// is a TypeError.
std::vector<double> to_float_vector(const Value& v);

// Python floor division and modulo; ZeroDivisionError on a zero divisor.
int64_t floordiv(int64_t a, int64_t b);
double floordiv(double a, double b);
int64_t pymod(int64_t a, int64_t b);

// Python repr(float): shortest round-trip text, "1.0", "1e-05", "inf", "nan".
std::string py_float_repr(double x);
// Python str() and repr() of a value (lists and arrays print as lists).
std::string py_str(const Value& v);
std::string py_repr(const Value& v);

}  // namespace loopsense
