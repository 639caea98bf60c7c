#include "loopsense/answerset.hpp"

#include <string_view>

namespace loopsense::answerset {

namespace {

enum class Slot { Scalar, Text, IntSeries, FloatSeries };

struct TemplateKey {
  std::string_view name;
  Slot slot;
};

// Every key that can reach the response: the dispatcher's own first, then the
// tasks' keys in the order the sequence first produces them. A task value
// whose key is missing here is dropped, so this list grows with the tasks.
constexpr TemplateKey kInventory[] = {
    // dispatcher
    {"SP", Slot::FloatSeries},
    {"OP", Slot::FloatSeries},
    {"PV", Slot::FloatSeries},
    {"MODE", Slot::FloatSeries},
    {"disp_x_axis", Slot::IntSeries},
    {"Monitor_Res_Msg_CN", Slot::Text},
    {"Monitor_Res_Msg_EN", Slot::Text},
    // data validity and usability
    {"Loop_state_array", Slot::IntSeries},
    // mode estimate
    {"MODE_EST", Slot::IntSeries},
    {"auto_est_score_array", Slot::IntSeries},
    {"mode_est_auto_rate", Slot::Scalar},
    {"mode_est_auto_totaltime", Slot::Scalar},
    {"mode_est_manual_totaltime", Slot::Scalar},
    {"Loop_operating_state", Slot::Scalar},
    {"task_msg_CN", Slot::Text},
    {"task_msg_EN", Slot::Text},
    // constant PV and load classes
    {"PV_const_array", Slot::IntSeries},
    {"device_load_array", Slot::IntSeries},
    {"device_load_score", Slot::Scalar},
    // signal statistics
    {"error_max", Slot::Scalar},
    {"error_min", Slot::Scalar},
    {"SP_mean", Slot::Scalar},
    {"PV_mean", Slot::Scalar},
    {"PV_max", Slot::Scalar},
    {"PV_min", Slot::Scalar},
    {"OP_mean", Slot::Scalar},
    {"OP_max", Slot::Scalar},
    {"OP_min", Slot::Scalar},
    {"OP_movement_count", Slot::Scalar},
    {"three_std_est", Slot::Scalar},
    // valve saturation
    {"OP_saturation_array", Slot::IntSeries},
    {"OP_saturation_score", Slot::Scalar},
    {"OP_saturation_len", Slot::Scalar},
    // oscillation
    {"PV_oscillation_score", Slot::Scalar},
    {"PV_oscillation_score_array", Slot::IntSeries},
    {"OP_oscillation_score", Slot::Scalar},
    {"OP_oscillation_score_array", Slot::IntSeries},
    {"SP_oscillation_score", Slot::Scalar},
    {"SP_oscillation_score_array", Slot::IntSeries},
    {"Typical_oscillation_period", Slot::Scalar},
    {"LOOP_oscillation_score_array", Slot::IntSeries},
    {"LOOP_oscillation_score", Slot::Scalar},
    // static bias and setpoint tracking
    {"PV_bias_array", Slot::IntSeries},
    {"PV_bias_score", Slot::Scalar},
    {"SP_tracking_flag_array", Slot::IntSeries},
    {"overall_bias_flag", Slot::Scalar},
    // three-sigma benchmark
    {"PV_benchmark_array", Slot::IntSeries},
    {"PV_benchmark_score", Slot::Scalar},
    {"Three_Sigma_num", Slot::Scalar},
    // integral strength
    {"PID_integral_index", Slot::Scalar},
    // overall score
    {"comprehensive_score_array", Slot::IntSeries},
    {"comprehensive_score", Slot::Scalar},
    // operating-state text
    {"loop_state_str", Slot::Text},
    {"loop_state_str_EN", Slot::Text},
    // nonlinearity
    {"Loop_nonlinear_rate", Slot::Scalar},
    // valve diagnosis display
    {"Diagnosis_freqs", Slot::FloatSeries},
    {"Diagnosis_PVfft", Slot::FloatSeries},
    {"Diagnosis_OPfft", Slot::FloatSeries},
    {"Diagnosis_Scatter_OP", Slot::FloatSeries},
    {"Diagnosis_Scatter_PV", Slot::FloatSeries},
    {"Diagnosis_Scatter_PrdLine_OP", Slot::FloatSeries},
    {"Diagnosis_Scatter_PrdLine_PV", Slot::FloatSeries},
    {"Diagnosis_Msg_Str_1", Slot::Text},
    {"Diagnosis_Msg_Str_2", Slot::Text},
    {"Diagnosis_Valve_Stiction_x", Slot::FloatSeries},
    {"Diagnosis_Valve_Stiction_y", Slot::FloatSeries},
    // PID parameter estimation, run only on request: null when not asked
    {"gainfit", Slot::Scalar},
};

Value initial_value(Slot slot) {
  switch (slot) {
    case Slot::Text: return Value(std::string());
    case Slot::IntSeries: return Value(IntArray{});
    case Slot::FloatSeries: return Value(FloatArray{});
    case Slot::Scalar: break;
  }
  return Value();
}

}  // namespace

Dict task_state_ini() { return Dict{{"error_code_all", 0}, {"warning_code_all", 0}}; }

Dict task_return_ini(int64_t /*array_length*/) {
  // The arrays start empty whatever N is: every series the response carries
  // is set whole by the dispatcher or a task.
  Dict template_dict;
  for (const TemplateKey& key : kInventory) template_dict.set(key.name, initial_value(key.slot));
  return template_dict;
}

Value task_return_normal(const Dict& loop_info, const Dict& tasks_return_all,
                         const Dict& tasks_update_all, const Dict& tasks_state_all) {
  return Value(Dict{{"loop_info", loop_info},
                    {"tasks_return_all", tasks_return_all},
                    {"tasks_update_all", tasks_update_all},
                    {"tasks_state_all", tasks_state_all}});
}

}  // namespace loopsense::answerset
