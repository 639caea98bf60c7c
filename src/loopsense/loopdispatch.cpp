#include "loopsense/loopdispatch.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <span>
#include <string_view>
#include <system_error>

#include "loopsense/answerset.hpp"
#include "loopsense/autostate.hpp"
#include "loopsense/clampcheck.hpp"
#include "loopsense/core/logging.hpp"
#include "loopsense/core/pickle.hpp"
#include "loopsense/core/pyhelpers.hpp"
#include "loopsense/core/pytext.hpp"
#include "loopsense/curvecheck.hpp"
#include "loopsense/inputgate.hpp"
#include "loopsense/offsetcheck.hpp"
#include "loopsense/resetcheck.hpp"
#include "loopsense/rootcause.hpp"
#include "loopsense/sidechecks.hpp"
#include "loopsense/spreadscore.hpp"
#include "loopsense/swingscan.hpp"
#include "loopsense/utilities.hpp"

namespace loopsense::loopdispatch {

namespace {

std::atomic<std::ostream*> g_echo_stream{&std::cout};

// ---- intake helpers ---------------------------------------------------------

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

// One series of loop_data as 64-bit floats. `unsized` is set for a scalar
// (null included), which converts to a single value without a length: taking
// its length fails where the length checks first look at it.
std::shared_ptr<FloatArray> to_series(const Value* entry, bool& unsized) {
  unsized = false;
  if (entry == nullptr) return std::make_shared<FloatArray>();
  if (entry->is_null() || entry->is_number() || entry->is_bool()) {
    unsized = true;
    return std::make_shared<FloatArray>();
  }
  return std::make_shared<FloatArray>(to_float_vector(*entry));
}

// MODE and WPV: null counts as empty.
std::shared_ptr<FloatArray> to_optional_series(const Value* entry, bool& unsized) {
  unsized = false;
  if (entry == nullptr || entry->is_null()) return std::make_shared<FloatArray>();
  return to_series(entry, unsized);
}

std::size_t series_length(const FloatArray& series, bool unsized) {
  if (unsized) throw TypeError("len() of unsized object");
  return series.size();
}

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

// ---- request dump -----------------------------------------------------------

std::string local_time_text() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y_%m_%d_%H_%M_%S", &local);
  return std::string(buf, n);
}

// The parts of the file name come from the request: none may lead the file
// out of the dump folder.
void require_plain_name_part(const std::string& part, std::string_view what) {
  const bool separator = part.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos;
  if (separator || part == "." || part == "..")
    throw ValueError(std::string(what) + " cannot be used in a file name: " + py_repr(Value(part)));
}

[[noreturn]] void throw_os_error(const std::string& what, const std::filesystem::path& path) {
  throw OSError(what + " '" + path.string() + "': " + std::strerror(errno));
}

void dump_request(const Value& request, const Dict& loop_info, std::size_t n) {
  namespace fs = std::filesystem;
  const Value& loop_name = loop_info.get("loop_name");
  if (!loop_name.is_str())
    throw TypeError("unsupported operand type(s) for +: '" + py_type_name(loop_name) + "' and 'str'");
  const Value& loop_id = loop_info.get("loop_id");
  const std::string id_text = py_str(loop_id);
  require_plain_name_part(loop_name.as_str(), "loop_name");
  require_plain_name_part(id_text, "loop_id");

  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) throw OSError("cannot read the working directory: " + ec.message());
  const fs::path folder = cwd / "csv";
  if (!fs::exists(folder, ec)) {
    if (!fs::create_directory(folder, ec) && ec)
      throw OSError("cannot create the folder '" + folder.string() + "': " + ec.message());
  }
  const std::string file_name = loop_name.as_str() + "_ID" + id_text + "_" + local_time_text() + "_" +
                                std::to_string(n) + "_1s.bin";
  const fs::path target = folder / file_name;
  // Readers of the folder never see a partial dump: the file gets its name
  // only once it is complete.
  const fs::path partial = folder / ("." + file_name + "." + std::to_string(::getpid()) + ".part");

  const std::string bytes = pickle_dumps(request);
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out) throw_os_error("cannot open", partial);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      fs::remove(partial, ec);
      throw_os_error("cannot write", partial);
    }
  }
  fs::rename(partial, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    throw OSError("cannot rename '" + partial.string() + "' to '" + target.string() + "': " + ec.message());
  }
}

// ---- task sequence ----------------------------------------------------------

// What the task calls draw on. Values that one task hands to a later one are
// read back from the result dictionary at the time of each call.
struct SequenceContext {
  std::span<const double> SP, OP, PV;
  std::shared_ptr<FloatArray> MODE;  // the mode task hands it back unchanged
  std::span<const double> WPV;
  int64_t data_sampling_time;
  const Dict& loop_info;
  const Value& loop_property;
  Dict* d1;  // tasks_return_all
  Dict* d2;  // tasks_update_all
  Dict* d3;  // tasks_state_all

  // Copies (they share the objects): the decorator replaces these entries
  // while the arguments of a call are still alive.
  Value loop_state_array() const { return d1->get("Loop_state_array"); }
  Value loop_operating_state() const { return d1->get("Loop_operating_state"); }
  Value mode_est() const { return d1->get("MODE_EST"); }
  Value disp_sampling_time() const { return d3->get("disp_sampling_time"); }

  // The task just booked asked to end the sequence.
  bool stop_requested() const { return d3->get("work_flow_ctrl").as_float() >= 2; }
};

// The tasks in their fixed order: the gate tasks, each followed by the stop
// test, the assessment tasks, the two message joins (Chinese, then English)
// and, on request, the valve diagnosis. Returns false when a gate task ended
// the sequence early.
bool run_task_sequence(const SequenceContext& c, bool diagnosis_flag) {
  Dict* const d1 = c.d1;
  Dict* const d2 = c.d2;
  Dict* const d3 = c.d3;

  inputgate::Task_01A(c.PV, c.data_sampling_time, d1, d2, d3);
  if (c.stop_requested()) return false;
  inputgate::Task_01B(c.PV, c.OP, c.WPV, c.data_sampling_time, c.loop_property, d1, d2, d3);
  if (c.stop_requested()) return false;
  const Dict task_return_dict_05 =
      autostate::Task_05_v3(c.SP, c.OP, c.PV, c.MODE, c.loop_state_array(), d1, d2, d3).task_return_dict;
  if (c.stop_requested()) return false;

  sidechecks::Task_03_v2(c.PV, c.WPV, c.loop_state_array(), c.loop_property, d1, d2, d3);
  sidechecks::Task_06_v2(c.SP, c.OP, c.PV, c.loop_state_array(), c.disp_sampling_time(), d1, d2, d3);
  const Dict task_return_dict_11 =
      clampcheck::Task_11B_v2(c.OP, Value(task_return_dict_05), c.loop_state_array(), d1, d2, d3)
          .task_return_dict;
  const Dict task_return_dict_19 =
      swingscan::Task_19_v2(c.SP, c.OP, c.PV, c.loop_state_array(), d1, d2, d3).task_return_dict;
  const Dict task_return_dict_28 =
      offsetcheck::Task_28_v2(c.SP, c.OP, c.PV, c.loop_state_array(), c.loop_operating_state(), d1, d2,
                              d3)
          .task_return_dict;
  const Dict task_return_dict_31 =
      spreadscore::Task_31_v2(c.SP, c.OP, c.PV, c.loop_state_array(), c.loop_property, d1, d2, d3)
          .task_return_dict;
  const Dict task_return_dict_35 =
      resetcheck::Task_35_v2(c.SP, c.PV, c.OP, task_return_dict_05.get("mode_est_auto_rate"), d1, d2, d3)
          .task_return_dict;
  {
    // Arguments are read left to right so that a missing key fails first
    // where the host would.
    const Value PV_bias_array = task_return_dict_28.get("PV_bias_array");
    const Value oscillation_array = task_return_dict_19.get("LOOP_oscillation_score_array");
    const Value PV_benchmark_array = task_return_dict_31.get("PV_benchmark_array");
    sidechecks::Task_41_v2(PV_bias_array, oscillation_array, PV_benchmark_array, c.loop_state_array(),
                           d1, d2, d3);
  }
  {
    const Value Loop_operating_state = c.loop_operating_state();
    const Value SP_tracking_flag_array = task_return_dict_28.get("SP_tracking_flag_array");
    const Value OP_saturation_array = task_return_dict_11.get("OP_saturation_array");
    const Value PV_bias_score_array = task_return_dict_28.get("PV_bias_array");
    const Value overall_bias_flag = task_return_dict_28.get("overall_bias_flag");
    sidechecks::Task_42(Loop_operating_state, SP_tracking_flag_array, OP_saturation_array,
                        PV_bias_score_array, overall_bias_flag, d1, d2, d3);
  }
  const Dict task_return_dict_45 =
      curvecheck::Task_45(c.SP, c.OP, c.PV, c.mode_est(), c.loop_state_array(), d1, d2, d3).task_return_dict;

  // The fragments join in this order, which is not the order the tasks ran in.
  const Dict* const reporting[] = {&task_return_dict_05, &task_return_dict_11, &task_return_dict_28,
                                   &task_return_dict_19, &task_return_dict_35, &task_return_dict_45};
  for (const char* lang : {"CN", "EN"}) {
    std::vector<Value> fragments;
    for (const Dict* r : reporting) fragments.push_back(r->get(std::string("task_msg_") + lang));
    sidechecks::Task_61_v2(fragments, Value(std::string("Monitor_Res_Msg_") + lang), d1, d2, d3);
  }

  if (diagnosis_flag)
    rootcause::Loop_rootcause(c.SP, c.OP, c.PV, c.loop_state_array(), c.loop_operating_state(), d1, d2,
                              d3);
  return true;
}

void log_outcome(const Dict& loop_info, const Dict& tasks_return_all) {
  const Value* loop_id = loop_info.find("loop_id");
  const std::string id_text = loop_id != nullptr ? py_str(*loop_id) : "9999";
  logger()->info("ID " + id_text + ": " + py_str(tasks_return_all.get("Monitor_Res_Msg_CN")));
}

Value respond(const PreparedRequest& r) {
  Value response = answerset::task_return_normal(r.loop_info, r.tasks_return_all, r.tasks_update_all,
                                                 r.tasks_state_all);
  expect_dict_or_null(response);
  return response;
}

}  // namespace

void set_echo_stream(std::ostream& stream) { g_echo_stream.store(&stream); }
std::ostream& echo_stream() { return *g_echo_stream.load(); }

PreparedRequest prepare_request(const Value& loopsense_request) {
  Dict& request = require_dict_arg(loopsense_request, "loopsense_request");
  const Value loop_info_value = request.get("loop_info");
  Dict* loop_info = expect_dict_or_null(loop_info_value);
  const Value loop_data_value = request.get("loop_data");
  Dict* loop_data = expect_dict_or_null(loop_data_value);
  const Value loop_property = request.get("loop_property");
  expect_dict_or_null(loop_property);
  if (loop_data == nullptr) throw AttributeError("'NoneType' object has no attribute 'get'");

  std::ostream& echo = echo_stream();
  static const Value kAbsent{List{}};
  for (const char* key : {"MODE", "WPV"}) {
    const Value* raw = loop_data->find(key);
    write_py_str(echo, raw != nullptr ? *raw : kAbsent);
    echo << '\n';
  }

  bool sp_unsized = false, op_unsized = false, pv_unsized = false, mode_unsized = false, wpv_unsized = false;
  PreparedRequest r;
  r.SP = to_series(loop_data->find("SP"), sp_unsized);
  r.OP = to_series(loop_data->find("OP"), op_unsized);
  r.PV = to_series(loop_data->find("PV"), pv_unsized);
  r.MODE = to_optional_series(loop_data->find("MODE"), mode_unsized);
  r.WPV = to_optional_series(loop_data->find("WPV"), wpv_unsized);
  if (series_length(*r.WPV, wpv_unsized) == 0) {
    *r.WPV = *r.PV;
    wpv_unsized = pv_unsized;
  }

  // The lengths are taken in the order of the comparisons: a pair that
  // already differs is reported before a later series without a length.
  const std::size_t sp_length = series_length(*r.SP, sp_unsized);
  if (sp_length != series_length(*r.OP, op_unsized) || sp_length != series_length(*r.PV, pv_unsized) ||
      sp_length != series_length(*r.WPV, wpv_unsized))
    throw CustomError("SP, OP, PV, WPV数据长度不一致。", 1003);
  const std::size_t mode_length = series_length(*r.MODE, mode_unsized);
  if (mode_length != sp_length && mode_length != 0)
    throw CustomError("MODE数据长度不正确，应为0或与其它数据长度一致。", 1004);

  for (FloatArray* series : {r.SP.get(), r.OP.get(), r.PV.get(), r.WPV.get()}) clean_series(*series);
  if (!r.MODE->empty()) clean_series(*r.MODE);
  const auto n = static_cast<int64_t>(r.PV->size());

  if (loop_info == nullptr) throw TypeError("'NoneType' object is not subscriptable");
  r.data_sampling_time = host_int(loop_info->get("data_sampling_time"));
  if (r.data_sampling_time <= 0) throw CustomError("data_sampling_time必须为正整数。", 1005);
  r.disp_sampling_time = host_int(loop_info->get("disp_sampling_time"));
  if (r.disp_sampling_time < r.data_sampling_time) {
    r.disp_sampling_time = std::max(r.data_sampling_time, floordiv(n, int64_t{512}));
    loop_info->set("disp_sampling_time", Value(r.disp_sampling_time));
  }

  const Value remark = loop_info->get("loop_remark_1", Value("None"));
  if (truthy(loop_info->get("save_csv", Value(0))) || remark_is(remark, "export_data_only"))
    dump_request(loopsense_request, *loop_info, r.PV->size());

  r.tasks_state_all = answerset::task_state_ini();
  r.tasks_state_all.set("data_sampling_time", Value(r.data_sampling_time));
  r.tasks_state_all.set("disp_sampling_time", Value(r.disp_sampling_time));
  r.tasks_state_all.set("data_length", Value(n));

  r.tasks_return_all = answerset::task_return_ini(r.tasks_state_all.get("data_length").as_int());
  r.tasks_return_all.set("SP", Value(r.SP));
  r.tasks_return_all.set("OP", Value(r.OP));
  r.tasks_return_all.set("PV", Value(r.PV));
  r.tasks_return_all.set("MODE", Value(r.MODE));
  IntArray disp_x_axis;
  disp_x_axis.reserve(static_cast<std::size_t>(n / r.disp_sampling_time + 1));
  for (int64_t i = 0; i < n; i += r.disp_sampling_time) disp_x_axis.push_back(i);
  r.tasks_return_all.set("disp_x_axis", Value(std::move(disp_x_axis)));

  r.loop_info = *loop_info;
  r.loop_property = loop_property;
  r.data_only = remark_is(remark, "export_data_only") || remark_is(remark, "get_data_only");
  return r;
}

Value loopsense_main(const Value& loopsense_request, bool diagnosis_flag) {
  PreparedRequest r = prepare_request(loopsense_request);
  if (r.data_only) return respond(r);

  const SequenceContext context{*r.SP,          *r.OP,           *r.PV,
                                r.MODE,         *r.WPV,          r.data_sampling_time,
                                r.loop_info,    r.loop_property, &r.tasks_return_all,
                                &r.tasks_update_all, &r.tasks_state_all};
  if (run_task_sequence(context, diagnosis_flag)) log_outcome(r.loop_info, r.tasks_return_all);
  return respond(r);
}

}  // namespace loopsense::loopdispatch
