/*
 * Exercises the core value model and its Python-style helpers. Dict keeps insertion order, looks
 * keys up through a hash index once it grows, and shares one object between copies, as array
 * Values do; deep_copy gives an independent one. Value tags what it holds, and the helpers
 * reproduce Python's float repr, str of containers, truncating int conversion, floor division,
 * modulo, truthiness, float parsing and error texts. The remaining tests check that control
 * characters in error messages are escaped and that the library's logger takes the level the host
 * set.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <type_traits>
#include <utility>

#include "loopsense/core/errors.hpp"
#include "loopsense/internal/core/keyhash.hpp"
#include "loopsense/core/logging.hpp"
#include "loopsense/internal/core/pyhelpers.hpp"
#include "loopsense/core/value.hpp"

using namespace loopsense;

// Setting "b" again replaces its value but keeps it first; pop with a default returns the default
// instead of throwing KeyError.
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

// Copy construction gives a second handle on the same dictionary, so a set through b shows in a
// and is() reports identity.
TEST(Dict, CopiesShareTheObject) {
  Dict a;
  Dict b = a;
  b.set("k", 1);
  EXPECT_TRUE(a.contains("k"));
  EXPECT_TRUE(a.is(b));
  Dict c = a.deep_copy();
  c.set("j", 2);
  EXPECT_FALSE(a.contains("j"));

  // Values holding arrays alias the same way: a write through the copy is seen through the
  // original.
  Value arr(FloatArray{1.0, 2.0});
  Value alias = arr;
  alias.float_array()[0] = 9.0;
  EXPECT_EQ(arr.float_array()[0], 9.0);
  EXPECT_TRUE(arr.same_object(alias));
  EXPECT_FALSE(arr.same_object(arr.deep_copy()));
}

// update_existing skips "z" because target lacks it; plain update appends it at the end.
TEST(Dict, UpdateExistingNeverAddsKeys) {
  Dict target{{"x", 0}, {"y", 0}};
  Dict src{{"z", 1}, {"y", 2}};
  target.update_existing(src);
  EXPECT_EQ(target.keys(), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(target.get("y"), Value(2));
  target.update(src);
  EXPECT_EQ(target.keys(), (std::vector<std::string>{"x", "y", "z"}));
}

// Past a few dozen keys the dictionary looks keys up through its hash index;
// the insertion order and Python's rules for repeated keys must not change.
TEST(Dict, LargeDictionariesKeepOrderAndPythonsRules) {
  for (const std::size_t n : {std::size_t{31}, std::size_t{33}, std::size_t{64}, std::size_t{5000}}) {
    SCOPED_TRACE(n);
    Dict d;
    for (std::size_t i = 0; i < n; ++i) d.set("k" + std::to_string(i), Value(static_cast<int64_t>(i)));
    // A repeated key keeps its first place and takes the last value.
    d.set("k0", Value("last"));
    ASSERT_EQ(d.size(), n);
    EXPECT_EQ(d.keys().front(), "k0");
    EXPECT_EQ(d.get("k0"), Value("last"));
    for (std::size_t i = 1; i < n; ++i) ASSERT_EQ(d.get("k" + std::to_string(i)), Value(static_cast<int64_t>(i)));
    // A key never set and the empty key must both miss, so a lookup is not led to a wrong entry.
    EXPECT_FALSE(d.contains("k" + std::to_string(n)));
    EXPECT_FALSE(d.contains(""));

    // Popping moves the later keys up; every key is still found, and a popped
    // key comes back at the end.
    EXPECT_EQ(d.pop("k1"), Value(1));
    EXPECT_FALSE(d.contains("k1"));
    for (std::size_t i = 2; i < n; ++i) ASSERT_TRUE(d.contains("k" + std::to_string(i)));
    d.set("k1", Value(-1));
    EXPECT_EQ(d.keys().back(), "k1");
    // After k1 is popped, k2 moves up to position 1, and k1 set again goes to the back.
    EXPECT_EQ(d.keys()[1], "k2");

    const Dict copy = d.deep_copy();
    EXPECT_EQ(copy.keys(), d.keys());
    for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(copy.contains("k" + std::to_string(i)));
    // Value equality compares the contents, since the deep copy is a separate object.
    EXPECT_TRUE(Value(copy) == Value(d));

    // Shrinking below the index size and growing again.
    for (std::size_t i = 2; i < n; ++i) d.pop("k" + std::to_string(i));
    // Only the two keys that were not popped remain, in their original order.
    EXPECT_EQ(d.keys(), (std::vector<std::string>{"k0", "k1"}));
    for (std::size_t i = 2; i < n; ++i) d.set("k" + std::to_string(i), Value(0));
    for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(d.contains("k" + std::to_string(i)));
  }
}

// Key i is (i % 17) 'a's, a NUL, then the byte i; 3 and 259 end in the same byte but have 3 and 4
// leading 'a's, so all 300 keys differ.
TEST(Dict, KeysThatDifferOnlyInTheirLastBytesStayApart) {
  Dict d;
  std::vector<std::string> keys;
  for (int i = 0; i < 300; ++i) {
    std::string k(i % 17, 'a');  // lengths around the 8-byte blocks of the hash
    // The explicit length of 1 is needed: a bare "\0" literal would add nothing.
    k += std::string("\0", 1);
    k += static_cast<char>(i);
    keys.push_back(k);
    d.set(k, Value(i));
  }
  // A size of 300 proves no two keys were merged.
  ASSERT_EQ(d.size(), 300u);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(d.get(keys[static_cast<std::size_t>(i)]), Value(i));
}

// Random sets and pops against a plain list of pairs, the way a Python dict
// behaves; the pool is large enough for the index and small enough for
// repeats, and the dictionary grows and shrinks across the index size.
TEST(Dict, RandomSetsAndPopsMatchAnOrderedList) {
  // The fixed seed makes every run take the same steps.
  std::mt19937 gen(5);
  std::vector<std::pair<std::string, int>> model;
  Dict d;
  for (int step = 0; step < 20000; ++step) {
    // Every 2000 steps the pool switches between 121 and 41 keys, since the bounds are inclusive,
    // so the dictionary grows past the index size and then shrinks.
    const int pool = step % 4000 < 2000 ? 120 : 40;
    const std::string key = "key" + std::to_string(std::uniform_int_distribution<int>(0, pool)(gen));
    auto it = std::find_if(model.begin(), model.end(), [&](const auto& e) { return e.first == key; });
    if (std::uniform_int_distribution<int>(0, 2)(gen) == 0) {
      // A null default makes pop return null for an absent key, which matches the model's empty
      // result.
      ASSERT_EQ(d.pop(key, Value()), it == model.end() ? Value() : Value(it->second));
      if (it != model.end()) model.erase(it);
    } else {
      d.set(key, Value(step));
      if (it == model.end())
        model.emplace_back(key, step);
      else
        it->second = step;
    }
    ASSERT_EQ(d.size(), model.size());
  }
  std::size_t i = 0;
  // Iteration must follow the model's order, and each key must also be found again through get.
  for (const auto& [key, value] : d) {
    EXPECT_EQ(key, model[i].first);
    EXPECT_EQ(value, Value(model[i].second));
    EXPECT_EQ(d.get(key), value);
    ++i;
  }
}

// The reference vectors of SipHash-2-4 (key 00..0f, message 00..n-1).
TEST(KeyHash, MatchesTheSipHashReferenceVectors) {
  const SipKey key{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
  std::string message;
  for (int i = 0; i < 15; ++i) message += static_cast<char>(i);
  // Lengths 0, 1 and 15 cover an empty message, a single byte, and one full 8-byte block plus a
  // partial one.
  EXPECT_EQ(siphash(key, std::string_view(message).substr(0, 0), 2, 4), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(siphash(key, std::string_view(message).substr(0, 1), 2, 4), 0x74f839c593dc67fdULL);
  EXPECT_EQ(siphash(key, message, 2, 4), 0xa129ca6149be45e5ULL);
  // The const char* and std::string overloads must hash alike.
  EXPECT_EQ(key_hash("loop_info"), key_hash(std::string("loop_info")));
}

// Equality checks the kind as well as the number, and repr keeps the ".0" that marks a float.
TEST(Value, IntAndFloatStayDistinct) {
  EXPECT_FALSE(Value(-1) == Value(-1.0));
  EXPECT_EQ(py_repr(Value(87)), "87");
  EXPECT_EQ(py_repr(Value(87.0)), "87.0");
}

// A const Value hands its integer array out read-only; a copy of the Value
// shares the array and may write to it.
static_assert(std::is_same_v<decltype(std::declval<const Value&>().int_array()), const IntArray&>);
static_assert(std::is_same_v<decltype(std::declval<Value&>().int_array()), IntArray&>);

TEST(Value, KindFollowsWhatIsHeld) {
  const std::pair<Value, Value::Kind> cases[] = {
      {Value(), Value::Kind::Null},
      {Value(true), Value::Kind::Bool},
      {Value(3), Value::Kind::Int},
      {Value(3.0), Value::Kind::Float},
      {Value("x"), Value::Kind::Str},
      {Value(IntArray{1}), Value::Kind::IntArray},
      {Value(FloatArray{1.0}), Value::Kind::FloatArray},
      {Value(List{}), Value::Kind::List},
      {Value(Dict{}), Value::Kind::Dict},
  };
  for (const auto& [value, kind] : cases) EXPECT_EQ(value.kind(), kind) << py_repr(value);
  // The Value is const but a non-const copy still writes into the shared array, which the const
  // handle then shows.
  const Value held(IntArray{1, 2});
  Value shared = held;
  shared.int_array().push_back(3);
  EXPECT_EQ(held.int_array(), (IntArray{1, 2, 3}));
}

// These follow Python's repr: the shortest text that reads back the same, exponent form from 1e16
// up and below 1e-4, as 1e15 and 1e-05 show, and a kept sign on -0.0.
TEST(PyHelpers, FloatRepr) {
  const std::pair<double, const char*> cases[] = {
      {1.0, "1.0"},       {0.1, "0.1"},          {1e-05, "1e-05"},     {0.0001, "0.0001"},
      {1e16, "1e+16"},    {1e15, "1000000000000000.0"}, {-2.5, "-2.5"}, {123.456, "123.456"},
      {28.999999999999996, "28.999999999999996"}, {1.5e300, "1.5e+300"},
      {std::numeric_limits<double>::infinity(), "inf"}, {-0.0, "-0.0"}};
  for (auto [x, text] : cases) EXPECT_EQ(py_float_repr(x), text) << x;
  EXPECT_EQ(py_float_repr(std::nan("")), "nan");
}

// str leaves a string unquoted; repr inside a dict switches to double quotes when the text holds a
// single quote.
TEST(PyHelpers, StrOfContainers) {
  List l{Value(1), Value(2.5), Value()};
  EXPECT_EQ(py_str(Value(l)), "[1, 2.5, None]");
  EXPECT_EQ(py_str(Value()), "None");
  EXPECT_EQ(py_str(Value(List{})), "[]");
  EXPECT_EQ(py_str(Value("a'b")), "a'b");
  EXPECT_EQ(py_repr(Value(Dict{{"k", "it's"}})), "{'k': \"it's\"}");
}

// Conversion truncates toward zero, so -10.9 gives -10, not -11; NaN is a ValueError and a string
// a TypeError naming the argument.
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

// Error texts use Python type names: a null Value is NoneType and a float array numpy.ndarray.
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
  // A null Value is accepted and gives nullptr rather than a dict.
  EXPECT_EQ(expect_dict_or_null(Value()), nullptr);
}

// Division rounds toward negative infinity: -7//2 is -4 where C++ gives -3, and 1800//7 is 257
// because 7*257 is 1799.
TEST(PyHelpers, FloorDivisionAndTruthiness) {
  const std::tuple<int64_t, int64_t, int64_t> cases[] = {
      {1800, 1, 1800}, {1800, 60, 30}, {1800, 7, 257}, {-7, 2, -4}, {7, -2, -4}, {1800, 3600, 0}};
  for (auto [a, b, q] : cases) EXPECT_EQ(floordiv(a, b), q) << a << "//" << b;
  EXPECT_THROW(floordiv(int64_t{1}, int64_t{0}), ZeroDivisionError);
  EXPECT_THROW(floordiv(1.0, 0.0), ZeroDivisionError);
  EXPECT_EQ(floordiv(7.5, 2.0), 3.0);
  EXPECT_EQ(floordiv(-7.5, 2.0), -4.0);
  // -7 = 3*(-3) + 2, so the remainder takes the divisor's sign.
  EXPECT_EQ(pymod(-7, 3), 2);

  EXPECT_FALSE(truthy(Value()));
  EXPECT_FALSE(truthy(Value(0)));
  // NaN is truthy, as any nonzero float is in Python.
  EXPECT_TRUE(truthy(Value(std::nan(""))));
  EXPECT_FALSE(truthy(Value("")));
  // A one-element array is judged by its element; a longer one is ambiguous and throws.
  EXPECT_TRUE(truthy(Value(FloatArray{2.0})));
  EXPECT_THROW(truthy(Value(FloatArray{1.0, 2.0})), ValueError);
}

TEST(PyHelpers, FloatVectorOfAList) {
  // Null becomes NaN, true becomes 1, and strings are trimmed and parsed, including "nan".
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
  // Hex text is rejected, and a dict inside the list is a TypeError rather than a ValueError.
  EXPECT_THROW(to_float_vector(Value(List{Value("0x10")})), ValueError);
  EXPECT_THROW(to_float_vector(Value(List{Value(Dict{})})), TypeError);
}

TEST(Errors, ControlCharactersAreEscaped) {
  // Tab, newline and return get their short escapes, other control bytes and bytes outside
  // well-formed UTF-8 become \xNN, and well-formed multibyte characters pass through.
  const std::pair<std::string, std::string> cases[] = {
      {"plain text, 回路 and \\ stay", "plain text, 回路 and \\ stay"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"tab\there, line\nbreak, return\r", "tab\\there, line\\nbreak, return\\r"},
      {"\x01\x1b[31m\x1f\x7f", "\\x01\\x1b[31m\\x1f\\x7f"},
      {"C1 \xc2\x80 \xc2\x9b \xc2\x9f, not \xc2\xa0", "C1 \\x80 \\x9b \\x9f, not \xc2\xa0"},
      {"bytes \xff \xc0\xaf \xed\xa0\x80", "bytes \\xff \\xc0\\xaf \\xed\\xa0\\x80"},
      {"cut \xe5\x9b", "cut \\xe5\\x9b"},
      {"\xf0\x9f\x98\x80 \xf4\x90\x80\x80", "\xf0\x9f\x98\x80 \\xf4\\x90\\x80\\x80"},
  };
  for (const auto& [text, escaped] : cases) {
    EXPECT_EQ(escape_controls(text), escaped) << escaped;
    // An error keeps its message so, and a NUL byte does not cut what() short.
    EXPECT_STREQ(KeyError(text).what(), escaped.c_str());
    // The const char* form stops at the first NUL, so it is compared against the escape of that
    // same shortened text.
    EXPECT_STREQ(ValueError(text.c_str()).what(), escape_controls(text.c_str()).c_str());
  }
}

TEST(Logging, CreatedLoggerKeepsTheHostsLevel) {
  // A host that lowered spdlog's level to see debug lines (the timer's
  // "finished." lines) must still see them once the library makes its logger.
  spdlog::drop(kLoggerName);
  spdlog::set_level(spdlog::level::debug);
  // The logger was dropped above, so this call makes a new one, which must take the debug level
  // set just before.
  const auto log = logger();
  EXPECT_EQ(log->level(), spdlog::level::debug);
  // A second call returns the same instance instead of creating another.
  EXPECT_EQ(log, logger());
  // Restores the global level so later tests log at info again.
  spdlog::set_level(spdlog::level::info);
}
