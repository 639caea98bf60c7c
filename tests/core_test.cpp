#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "loopsense/core/errors.hpp"
#include "loopsense/core/logging.hpp"
#include "loopsense/core/pyhelpers.hpp"
#include "loopsense/core/value.hpp"

using namespace loopsense;

TEST(Dict, KeepsInsertionOrderAndPlaceOfExistingKeys) {
  Dict d{{"b", 1}, {"a", 2.0}};
  d.set("c", "x");
  d.set("b", 5);
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(d.get("b"), Value(5));
  EXPECT_EQ(d.pop("a"), Value(2.0));
  EXPECT_EQ(d.pop("a", Value(0)), Value(0));
  EXPECT_THROW(d.get("zz"), KeyError);
  EXPECT_THROW(d.pop("zz"), KeyError);
}

TEST(Dict, CopiesShareTheObject) {
  Dict a;
  Dict b = a;
  b.set("k", 1);
  EXPECT_TRUE(a.contains("k"));
  EXPECT_TRUE(a.is(b));
  Dict c = a.deep_copy();
  c.set("j", 2);
  EXPECT_FALSE(a.contains("j"));

  Value arr(FloatArray{1.0, 2.0});
  Value alias = arr;
  alias.float_array()[0] = 9.0;
  EXPECT_EQ(arr.float_array()[0], 9.0);
  EXPECT_TRUE(arr.same_object(alias));
  EXPECT_FALSE(arr.same_object(arr.deep_copy()));
}

TEST(Dict, UpdateExistingNeverAddsKeys) {
  Dict target{{"x", 0}, {"y", 0}};
  Dict src{{"z", 1}, {"y", 2}};
  target.update_existing(src);
  EXPECT_EQ(target.keys(), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(target.get("y"), Value(2));
  target.update(src);
  EXPECT_EQ(target.keys(), (std::vector<std::string>{"x", "y", "z"}));
}

TEST(Value, IntAndFloatStayDistinct) {
  EXPECT_FALSE(Value(-1) == Value(-1.0));
  EXPECT_EQ(py_repr(Value(87)), "87");
  EXPECT_EQ(py_repr(Value(87.0)), "87.0");
}

TEST(PyHelpers, FloatRepr) {
  const std::pair<double, const char*> cases[] = {
      {1.0, "1.0"},       {0.1, "0.1"},          {1e-05, "1e-05"},     {0.0001, "0.0001"},
      {1e16, "1e+16"},    {1e15, "1000000000000000.0"}, {-2.5, "-2.5"}, {123.456, "123.456"},
      {28.999999999999996, "28.999999999999996"}, {1.5e300, "1.5e+300"},
      {std::numeric_limits<double>::infinity(), "inf"}, {-0.0, "-0.0"}};
  for (auto [x, text] : cases) EXPECT_EQ(py_float_repr(x), text) << x;
  EXPECT_EQ(py_float_repr(std::nan("")), "nan");
}

TEST(PyHelpers, StrOfContainers) {
  List l{Value(1), Value(2.5), Value()};
  EXPECT_EQ(py_str(Value(l)), "[1, 2.5, None]");
  EXPECT_EQ(py_str(Value()), "None");
  EXPECT_EQ(py_str(Value(List{})), "[]");
  EXPECT_EQ(py_str(Value("a'b")), "a'b");
  EXPECT_EQ(py_repr(Value(Dict{{"k", "it's"}})), "{'k': \"it's\"}");
}

TEST(PyHelpers, IntegerConversionTruncates) {
  EXPECT_EQ(to_int_arg(Value(10.9), "N"), 10);
  EXPECT_EQ(to_int_arg(Value(-10.9), "N"), -10);
  EXPECT_EQ(to_int_arg(Value(7), "N"), 7);
  EXPECT_THROW(to_int_arg(Value(std::nan("")), "N"), ValueError);
  try {
    to_int_arg(Value("7"), "loop_state");
    FAIL();
  } catch (const TypeError& e) {
    EXPECT_STREQ(e.what(), "Argument 'loop_state' has incorrect type (expected int, got str)");
  }
}

TEST(PyHelpers, TypeErrorTexts) {
  try {
    require_dict_arg(Value(), "d1");
    FAIL();
  } catch (const TypeError& e) {
    EXPECT_STREQ(e.what(), "Argument 'd1' has incorrect type (expected dict, got NoneType)");
  }
  try {
    expect_dict_or_null(Value(FloatArray{}));
    FAIL();
  } catch (const TypeError& e) {
    EXPECT_STREQ(e.what(), "Expected dict, got numpy.ndarray");
  }
  EXPECT_EQ(expect_dict_or_null(Value()), nullptr);
}

TEST(PyHelpers, FloorDivisionAndTruthiness) {
  const std::tuple<int64_t, int64_t, int64_t> cases[] = {
      {1800, 1, 1800}, {1800, 60, 30}, {1800, 7, 257}, {-7, 2, -4}, {7, -2, -4}, {1800, 3600, 0}};
  for (auto [a, b, q] : cases) EXPECT_EQ(floordiv(a, b), q) << a << "//" << b;
  EXPECT_THROW(floordiv(int64_t{1}, int64_t{0}), ZeroDivisionError);
  EXPECT_THROW(floordiv(1.0, 0.0), ZeroDivisionError);
  EXPECT_EQ(floordiv(7.5, 2.0), 3.0);
  EXPECT_EQ(floordiv(-7.5, 2.0), -4.0);
  EXPECT_EQ(pymod(-7, 3), 2);

  EXPECT_FALSE(truthy(Value()));
  EXPECT_FALSE(truthy(Value(0)));
  EXPECT_TRUE(truthy(Value(std::nan(""))));
  EXPECT_FALSE(truthy(Value("")));
  EXPECT_TRUE(truthy(Value(FloatArray{2.0})));
  EXPECT_THROW(truthy(Value(FloatArray{1.0, 2.0})), ValueError);
}

TEST(PyHelpers, FloatVectorOfAList) {
  const List items{Value(1), Value(2.5), Value(), Value(true), Value(" 1e3 "), Value("nan")};
  const auto v = to_float_vector(Value(items));
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(v[0], 1.0);
  EXPECT_TRUE(std::isnan(v[2]));
  EXPECT_EQ(v[3], 1.0);
  EXPECT_EQ(v[4], 1000.0);
  EXPECT_TRUE(std::isnan(v[5]));
  try {
    to_float_vector(Value(List{Value("abc")}));
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "could not convert string to float: 'abc'");
  }
  EXPECT_THROW(to_float_vector(Value(List{Value("0x10")})), ValueError);
  EXPECT_THROW(to_float_vector(Value(List{Value(Dict{})})), TypeError);
}

TEST(Logging, CreatedLoggerKeepsTheHostsLevel) {
  // A host that lowered spdlog's level to see debug lines (the timer's
  // "finished." lines) must still see them once the library makes its logger.
  spdlog::drop(kLoggerName);
  spdlog::set_level(spdlog::level::debug);
  const auto log = logger();
  EXPECT_EQ(log->level(), spdlog::level::debug);
  EXPECT_EQ(log, logger());
  spdlog::set_level(spdlog::level::info);
}
