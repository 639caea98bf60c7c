#include "loopsense/request_intake.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "loopsense/internal/core/pyhelpers.hpp"
#include "loopsense/internal/core/pytext.hpp"
#include "loopsense/utilities.hpp"

namespace loopsense::loopdispatch {

namespace {

// The host's int(): an int unchanged, a float truncated, a bool as 0 or 1,
// text holding a whole decimal number parsed.
int64_t host_int(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Int: return v.as_int();
    case Value::Kind::Bool: return v.as_bool() ? 1 : 0;
    case Value::Kind::Float: return trunc_to_int(v.as_float());
    case Value::Kind::Str: break;
    default:
      throw TypeError("int() argument must be a string, a bytes-like object or a real number, not '" +
                      py_type_name(v) + "'");
  }
  const std::string& text = v.as_str();
  const auto invalid = [&]() {
    return ValueError("invalid literal for int() with base 10: " + py_repr(v));
  };
  std::string_view s = text;
  const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) throw invalid();
  // Digits with single underscores between them, as Python's literals allow.
  uint64_t magnitude = 0;
  bool last_was_digit = false;
  for (const char c : s) {
    if (c == '_') {
      if (!last_was_digit) throw invalid();
      last_was_digit = false;
      continue;
    }
    if (c < '0' || c > '9') throw invalid();
    if (magnitude > (std::numeric_limits<uint64_t>::max() - 9) / 10)
      throw ValueError("integer out of the 64-bit range");
    magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
    last_was_digit = true;
  }
  if (!last_was_digit) throw invalid();
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
  if (magnitude > limit) throw ValueError("integer out of the 64-bit range");
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

// One series of loop_data as 64-bit floats, and whether the entry was a
// scalar (null included): a scalar converts to a single value without a
// length, and taking its length fails where the length checks first look at
// it. Absent, and for MODE and WPV also null, is empty.
struct Series {
  const char* key;
  std::shared_ptr<FloatArray> values;
  bool unsized = false;

  Series(const Dict& loop_data, const char* key, bool null_is_empty) : key(key) {
    const Value* entry = loop_data.find(key);
    values = std::make_shared<FloatArray>();
    if (entry == nullptr || (null_is_empty && entry->is_null())) return;
    if (entry->is_null() || entry->is_number() || entry->is_bool()) {
      unsized = true;
      return;
    }
    // A float series with nothing to clean is used as given, not copied: the
    // cleaning below writes only into missing or infinite samples.
    if (entry->is_float_array() &&
        std::all_of(entry->float_array().begin(), entry->float_array().end(), [](double x) { return std::isfinite(x); })) {
      values = entry->float_array_ptr();
      return;
    }
    *values = to_float_vector(*entry);
  }

  std::size_t length() const {
    if (unsized) throw TypeError(std::string("loop_data.") + key + " has no length");
    return values->size();
  }
};

// Infinite samples are as unusable as missing ones: they become gaps that the
// forward fill closes.
void clean_series(FloatArray& series) {
  for (double& x : series)
    if (std::isinf(x)) x = std::numeric_limits<double>::quiet_NaN();
  utilities::nan_forward_fill_1d_inplace(series);
}

bool remark_is(const Value& remark, std::string_view text) {
  return remark.is_str() && remark.as_str() == text;
}

}  // namespace

Intake take_request(const Value& loopsense_request, std::ostream* echo) {
  Dict& request = require_dict_arg(loopsense_request, "loopsense_request");
  const Value loop_info_value = request.get("loop_info");
  Dict* loop_info = expect_dict_or_null(loop_info_value);
  const Value loop_data_value = request.get("loop_data");
  Dict* loop_data = expect_dict_or_null(loop_data_value);
  const Value loop_property = request.get("loop_property");
  expect_dict_or_null(loop_property);
  if (loop_data == nullptr) throw AttributeError("loop_data is null");

  if (echo != nullptr) {
    static const Value kAbsent{List{}};
    for (const char* key : {"MODE", "WPV"}) {
      const Value* raw = loop_data->find(key);
      write_py_str(*echo, raw != nullptr ? *raw : kAbsent);
      *echo << '\n';
    }
  }

  Series SP(*loop_data, "SP", false), OP(*loop_data, "OP", false), PV(*loop_data, "PV", false);
  Series MODE(*loop_data, "MODE", true), WPV(*loop_data, "WPV", true);
  if (WPV.length() == 0) {
    WPV.values = std::make_shared<FloatArray>(*PV.values);
    WPV.unsized = PV.unsized;
    WPV.key = PV.key;
  }

  // The lengths are taken in the order of the comparisons: a pair that
  // already differs is reported before a later series without a length.
  const std::size_t sp_length = SP.length();
  if (sp_length != OP.length() || sp_length != PV.length() || sp_length != WPV.length())
    throw CustomError("SP, OP, PV, WPV数据长度不一致。", 1003);
  const std::size_t mode_length = MODE.length();
  if (mode_length != sp_length && mode_length != 0)
    throw CustomError("MODE数据长度不正确，应为0或与其它数据长度一致。", 1004);

  Intake r;
  r.SP = SP.values;
  r.OP = OP.values;
  r.PV = PV.values;
  r.MODE = MODE.values;
  r.WPV = WPV.values;
  for (FloatArray* series : {r.SP.get(), r.OP.get(), r.PV.get(), r.WPV.get()}) clean_series(*series);
  if (!r.MODE->empty()) clean_series(*r.MODE);
  const auto n = static_cast<int64_t>(r.PV->size());

  if (loop_info == nullptr) throw TypeError("loop_info is null");
  r.data_sampling_time = host_int(loop_info->get("data_sampling_time"));
  if (r.data_sampling_time <= 0) throw CustomError("data_sampling_time必须为正整数。", 1005);
  r.disp_sampling_time = host_int(loop_info->get("disp_sampling_time"));
  if (r.disp_sampling_time < r.data_sampling_time) {
    r.disp_sampling_time = std::max(r.data_sampling_time, floordiv(n, int64_t{512}));
    loop_info->set("disp_sampling_time", Value(r.disp_sampling_time));
  }

  const Value remark = loop_info->get("loop_remark_1", Value("None"));
  r.dump = truthy(loop_info->get("save_csv", Value(0))) || remark_is(remark, "export_data_only");
  r.data_only = remark_is(remark, "export_data_only") || remark_is(remark, "get_data_only");
  r.loop_info = *loop_info;
  r.loop_property = loop_property;
  return r;
}

}  // namespace loopsense::loopdispatch
