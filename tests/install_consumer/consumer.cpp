// Assesses a short record through the installed public headers only and
// prints the run state's sample count and the first task's stop value.
#include <iostream>
#include <sstream>

#include "loopsense/core/errors.hpp"
#include "loopsense/core/json.hpp"
#include "loopsense/loopdispatch.hpp"

int main() {
  using namespace loopsense;
  FloatArray sp(40, 50.0), pv(40, 50.5), op(40, 30.0);
  const Value request(Dict{{"loop_info", Dict{{"loop_name", "FIC1"}, {"loop_id", 1}, {"data_sampling_time", 1},
                                              {"disp_sampling_time", 10}}},
                           {"loop_data", Dict{{"SP", sp}, {"OP", op}, {"PV", pv}}},
                           {"loop_property", Dict{}}});
  std::ostringstream echo;
  loopdispatch::AssessOptions options;
  options.echo = &echo;
  loopdispatch::AssessWorkspace workspace;
  options.workspace = &workspace;
  try {
    const Value response = loopdispatch::loopsense_main(request, options);
    const Dict& state = response.dict().get("tasks_state_all").dict();
    std::cout << dump_json(state.get("data_length")) << ' ' << dump_json(state.get("work_flow_ctrl")) << '\n';
  } catch (const Error& e) {
    std::cerr << e.kind() << ": " << e.what() << '\n';
    return 1;
  }
  return echo.str() == "[]\n[]\n" ? 0 : 1;
}
