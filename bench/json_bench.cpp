// Reading a request whose object holds 200,000 keys (about 2.3 MB): the
// object members go through the dictionary's index, so the time grows with
// the size of the text and not with the square of the key count.

#include <benchmark/benchmark.h>

#include "warm_heap.hpp"

#include <string>

#include "loopsense/core/json.hpp"

using namespace loopsense;

namespace {

std::string request_with_many_keys(int keys) {
  std::string text = R"({"loop_info": {"loop_name": "FIC101", "loop_id": 101}, "loop_property": {)";
  for (int i = 0; i < keys; ++i) {
    if (i > 0) text += ", ";
    text += "\"p" + std::to_string(i) + "\": " + std::to_string(i % 10);
  }
  text += "}}";
  return text;
}

void BM_ReadObjectWithManyKeys(benchmark::State& state) {
  const std::string text = request_with_many_keys(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(parse_json(text));
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadObjectWithManyKeys)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace
