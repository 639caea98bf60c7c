/*
 * Tests pickle_dumps by writing its bytes and a short Python script to temporary files, running
 * python3 on them and comparing what the script prints with an expected string. python_check is
 * the shared helper: each test builds a Value, pickles it and asserts on the printed text, so the
 * tests need /usr/bin/python3 to exist. The scalar test covers integer width boundaries, signed
 * zero, non-finite floats and escaped, non-ASCII and long strings. The container test covers key
 * order, a value stored under two keys, a dictionary of 1001 entries and one that holds itself.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "loopsense/internal/core/pickle.hpp"
#include "loopsense/core/value.hpp"
#include "test_support.hpp"

using namespace loopsense;
namespace fs = std::filesystem;

namespace {

// Loads the pickle with Python's own pickle module and runs `check` on it as
// `obj`; returns what the script printed.
std::string python_check(const std::string& bytes, const std::string& check) {
  // The process id in the name keeps test processes running at the same time from overwriting each
  // other's files.
  const fs::path base = fs::temp_directory_path() / ("pickle_test_" + std::to_string(::getpid()));
  const fs::path data = base.string() + ".bin";
  const fs::path script = base.string() + ".py";
  // Each temporary stream is flushed and closed at the end of its statement, so both files are
  // complete before Python reads them.
  std::ofstream(data, std::ios::binary) << bytes;
  std::ofstream(script) << "import math, pickle, sys\n"
                        << "obj = pickle.load(open(sys.argv[1], 'rb'))\n"
                        << check << "\n";
  // Merging stderr into the output puts any Python traceback into the compared text, so a load
  // error shows up as a mismatch.
  const std::string cmd = "/usr/bin/python3 " + script.string() + " " + data.string() + " 2>&1";
  const std::string out = test_support::command_output(cmd);
  fs::remove(data);
  fs::remove(script);
  return out;
}

}  // namespace

TEST(Pickle, ScalarsLoadBackExactly) {
  const List scalars{Value(),
                     Value(true),
                     Value(false),
                     Value(0),
                     Value(255),
                     Value(256),
                     Value(65535),
                     Value(65536),
                     Value(-1),
                     Value(int64_t{INT32_MIN}),
                     Value(int64_t{INT32_MAX}),
                     Value(int64_t{INT32_MAX} + 1),
                     Value(int64_t{-32769} * 65536 * 65536),
                     Value(std::numeric_limits<int64_t>::max()),
                     Value(std::numeric_limits<int64_t>::min()),
                     Value(1.5),
                     Value(-0.0),
                     Value(1e-300),
                     Value(std::numeric_limits<double>::infinity()),
                     Value(std::numeric_limits<double>::quiet_NaN()),
                     Value(""),
                     Value("回路无效。"),
                     Value(std::string(300, 'x')),
                     Value("quote ' and \" and \\")};
  const std::string bytes = pickle_dumps(Value(scalars));
  // A pickle of protocol 4 starts with the PROTO opcode 0x80 followed by the version byte 4.
  ASSERT_EQ(bytes.substr(0, 2), std::string("\x80\x04", 2));
  const std::string expected =
      "[None, True, False, 0, 255, 256, 65535, 65536, -1, -2147483648, 2147483647, 2147483648, "
      "-140741783322624, 9223372036854775807, -9223372036854775808, 1.5, -0.0, 1e-300, inf, nan, "
      "'', '回路无效。', 'xxx...', 'quote \\' and \" and \\\\']";
  // Index 22 is the 300-character string, shortened to 'xxx...' to keep the expected text short.
  // Indices 3 to 14 are the twelve integers, which must load as int and not as float or bool.
  EXPECT_EQ(python_check(bytes,
                         "obj[22] = obj[22][:3] + '...' if obj[22] == 'x' * 300 else obj[22]\n"
                         "print(repr(obj), [type(x).__name__ for x in obj[3:15]] == ['int'] * 12)"),
            expected + " True\n");
}

TEST(Pickle, ContainersKeepOrderSharingAndLength) {
  IntArray big(2500);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<int64_t>(i) - 1000;
  const Value shared(FloatArray{0.5, 1.5});
  Dict inner{{"z", 1}, {"a", List{Value("x"), Value(2.0), Value()}}};
  // The test expects Python's `is` to hold for p and q, so the shared array must load as one
  // object.
  Dict outer{{"big", big}, {"one", List{Value(7)}}, {"p", shared}, {"q", shared}, {"inner", inner}, {"empty", Dict{}}};
  // 1001 entries: a full batch and a batch of one.
  Dict wide;
  for (int i = 0; i < 1001; ++i) wide.set("k" + std::to_string(i), i);
  outer.set("wide", wide);
  // A dictionary that holds itself.
  inner.set("self", inner);

  const std::string out = python_check(
      pickle_dumps(Value(outer)),
      "print(list(obj))\n"
      "print(obj['big'] == list(range(-1000, 1500)), obj['one'], obj['p'], obj['p'] is obj['q'])\n"
      "print(list(obj['inner'])[:2], obj['inner']['a'], obj['inner']['self'] is obj['inner'])\n"
      "print(obj['empty'], len(obj['wide']), list(obj['wide'])[-1], obj['wide']['k1000'])");
  EXPECT_EQ(out,
            "['big', 'one', 'p', 'q', 'inner', 'empty', 'wide']\n"
            "True [7] [0.5, 1.5] True\n"
            "['z', 'a'] ['x', 2.0, None] True\n"
            "{} 1001 k1000 1000\n");
  inner.pop("self");  // shared ownership does not collect cycles
}
