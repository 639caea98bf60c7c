/*
 * Tests the JSON reader and writer and the Python-style text helpers. Reading turns an array of
 * only integers into an IntArray and an array of numbers with any float into a FloatArray. Any
 * other array becomes a List. Broken text throws ValueError with a line and column. Writing is
 * checked against fixed texts, against itself when split into chunks, and against an oracle file
 * of Python's float texts. The streaming helpers append_py_float_repr and write_py_str must give
 * the same text as py_float_repr and py_str.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include "loopsense/core/errors.hpp"
#include "loopsense/core/json.hpp"
#include "loopsense/internal/core/pyhelpers.hpp"
#include "loopsense/internal/core/pytext.hpp"
#include "ordered_json.hpp"

using namespace loopsense;

// An empty array and any array holding null, text, a bool or a nested array become a List. An
// integer above the int64 range, or one written with an exponent such as 1e2, reads as a float.
TEST(Json, ReadingMapsArraysByTheirElements) {
  const Value v = parse_json(
      R"({"z": 1, "a": [1, 2, -3], "f": [1, 2.5], "mixed": [1, null, "x"], "bools": [true, 1],)"
      R"( "empty": [], "nested": [[1], [2]], "text": "回路", "big": 18446744073709551615, "e": 1e2})");
  const Dict& d = v.dict();
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"z", "a", "f", "mixed", "bools", "empty", "nested", "text",
                                                "big", "e"}));
  EXPECT_EQ(d.get("z"), Value(1));
  EXPECT_EQ(d.get("a"), Value(IntArray{1, 2, -3}));
  EXPECT_EQ(d.get("f"), Value(FloatArray{1.0, 2.5}));
  EXPECT_EQ(d.get("mixed"), Value(List{Value(1), Value(), Value("x")}));
  EXPECT_EQ(d.get("bools"), Value(List{Value(true), Value(1)}));
  EXPECT_EQ(d.get("empty"), Value(List{}));
  EXPECT_EQ(d.get("nested"), Value(List{Value(IntArray{1}), Value(IntArray{2})}));
  EXPECT_EQ(d.get("text"), Value("回路"));
  EXPECT_TRUE(d.get("big").is_float());
  EXPECT_EQ(d.get("e"), Value(100.0));

  // The escaped surrogate pair joins into one emoji character, and "\/" reads as "/".
  EXPECT_EQ(parse_json(R"("\u00e9\ud83d\ude00\n\/\"")"), Value("é😀\n/\""));
  EXPECT_EQ(parse_json(" [ -0.5e1 , 1E-2, 0 ] "), Value(FloatArray{-5.0, 0.01, 0.0}));
  // The lowest int64 still reads as an integer. Another digit of size would make it a float.
  EXPECT_EQ(parse_json("-9223372036854775808"), Value(std::numeric_limits<int64_t>::min()));
  // An exponent too large to hold reads as infinity, not as an error.
  EXPECT_TRUE(std::isinf(parse_json("[1e400]").float_array()[0]));
  // 200 nested levels are accepted. The invalid-text test rejects 600.
  EXPECT_EQ(parse_json(std::string(200, '[') + std::string(200, ']')).size(), 1u);
}

// Arrays of numbers are sized from a look ahead before they are filled: the
// kind and the values must come out as an element-by-element reading gives
// them, wherever the first float, a word or a non-number shows up.
TEST(Json, ArraysSizedAheadKeepTheirKindAndValues) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    Value expected;
  };
  // Each case expects the kind that an element-by-element reading would give. A float,
  // NaN/Infinity word or out-of-range integer anywhere makes the whole array a FloatArray. A null,
  // bool or nested array makes it a List of scalars.
  const Case cases[] = {
      {"[1, 2, 3]", Value(IntArray{1, 2, 3})},
      {"[1, 2, 3.5]", Value(FloatArray{1.0, 2.0, 3.5})},
      {"[1e0, 2]", Value(FloatArray{1.0, 2.0})},
      {"[-Infinity, 1]", Value(FloatArray{-inf, 1.0})},
      {"[1, 18446744073709551616, 2]", Value(FloatArray{1.0, 18446744073709551616.0, 2.0})},
      {"[1, 2, null]", Value(List{Value(1), Value(2), Value()})},
      {"[1.5, [2]]", Value(List{Value(1.5), Value(IntArray{2})})},
      {"[1, true]", Value(List{Value(1), Value(true)})},
      {"[ 7 ]", Value(IntArray{7})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_json(c.text), c.expected);
  }
  for (const char* bad : {"[1, 2", "[1,, 2]", "[1 2]", "[1, nul]", "[1, 2,]"})
    EXPECT_THROW(parse_json(bad), ValueError) << bad;

  // A long array holds every element, in order.
  std::string text = "[";
  // Only the last of the 100000 elements has a fraction, so the array becomes a FloatArray only at
  // its very end.
  for (int i = 0; i < 100000; ++i) text += (i ? ", " : "") + std::to_string(i) + (i == 99999 ? ".5" : "");
  const Value read = parse_json(text + "]");
  const FloatArray& a = read.float_array();
  ASSERT_EQ(a.size(), 100000u);
  EXPECT_EQ(a[12345], 12345.0);
  EXPECT_EQ(a.back(), 99999.5);
}

// A large object reads in time proportional to its text; a repeated member
// keeps its first place and takes its last value, as Python's reader does.
TEST(Json, LargeObjectsKeepOrderAndTheLastValueOfARepeatedKey) {
  std::string text = "{";
  // p0 to p199999 plus "last" makes 200001 keys. The repeated p7 does not add one.
  for (int i = 0; i < 200000; ++i) text += "\"p" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
  text += "\"p7\": \"again\", \"last\": 0}";
  const Value v = parse_json(text);
  const Dict& d = v.dict();
  ASSERT_EQ(d.size(), 200001u);
  EXPECT_EQ(d.entries()[7].first, "p7");
  EXPECT_EQ(d.get("p7"), Value("again"));
  EXPECT_EQ(d.get("p199999"), Value(199999));
  EXPECT_EQ(d.entries().back().first, "last");
}

// What Python's json.dumps writes for non-finite floats reads back as them.
TEST(Json, ReadsPythonsWordsForNonFiniteFloats) {
  const double inf = std::numeric_limits<double>::infinity();
  const Value v = parse_json(R"({"a": [1, NaN, 3], "b": [Infinity, -Infinity], "c": NaN, "d": -Infinity,)"
                             R"( "e": [null, NaN], "f": [NaN]})");
  const Dict& d = v.dict();
  const FloatArray& a = d.get("a").float_array();
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0], 1.0);
  EXPECT_TRUE(std::isnan(a[1]));
  EXPECT_EQ(a[2], 3.0);
  EXPECT_EQ(d.get("b"), Value(FloatArray{inf, -inf}));
  EXPECT_TRUE(d.get("c").is_float() && std::isnan(d.get("c").as_float()));
  EXPECT_EQ(d.get("d"), Value(-inf));
  // null makes "e" a List. "f" shows a lone NaN still gives a FloatArray.
  EXPECT_TRUE(d.get("e").is_list());
  EXPECT_TRUE(d.get("f").is_float_array());
  // Written back, they are null.
  EXPECT_EQ(dump_json(d.get("b")), "[null,null]");
}

TEST(Json, InvalidTextIsAValueError) {
  // Among the rejected texts: leading zeros, unfinished exponents, trailing commas, Python
  // spellings not written exactly, a lone surrogate escape, invalid UTF-8, a raw newline in a
  // string, and nesting 600 deep.
  const std::string deep(600, '[');
  for (const std::string& text : std::vector<std::string>{
           "", "{", "{\"a\": }", "[1, 2", "{\"a\": 1} x", "nul", "{'a': 1}", "01", "1.", "-", "1e", "+1",
           "[1,]", "{\"a\": 1,}", "nan", "-NaN", "+Infinity", "Infinit", "[Inf]", "-Infinityy", "NaNa", "[-I]", "\"\\ud800\"", "\"\\x\"", "\"\xff\"", "\"\xc0\xaf\"", "\"a\nb\"",
           deep}) {
    SCOPED_TRACE(text.substr(0, 20));
    try {
      parse_json(text);
      ADD_FAILURE() << "accepted";
    } catch (const ValueError& e) {
      // Only the "invalid JSON: " prefix is fixed here. The rest of the message is checked by the
      // tests below.
      EXPECT_EQ(std::string(e.what()).rfind("invalid JSON: ", 0), 0u) << e.what();
    }
  }
}

// A number that breaks off is named where it breaks off, whether it stands
// alone or in a long array of numbers.
TEST(Json, BrokenNumbersAreNamedWhereTheyBreak) {
  // The 40-digit number and the run of small integers that follow make this a long array of
  // numbers, so these cases break inside a longer array rather than in a short one.
  const std::string many = "[" + std::string(40, '1') + ".5, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, ";
  // The column is where reading stopped, counted from 1. In "[1, 2.]" the ']' at column 7 is where
  // a digit should follow the dot. For "15.]" after many, the ']' sits at many.size() + 4.
  const std::pair<std::string, std::string> cases[] = {
      {"[1, 2.]", "invalid number at line 1, column 7"},
      {"[1.5, -]", "invalid number at line 1, column 8"},
      {"[31.342, 1e+]", "invalid number at line 1, column 13"},
      {"[0.25,\n 012]", "expected ',' or ']' at line 2, column 3"},
      {"[123456789012.5x]", "expected ',' or ']' at line 1, column 16"},
      {"-Infinit", "invalid literal at line 1, column 1"},
      {many + "15.]", "invalid number at line 1, column " + std::to_string(many.size() + 4)},
      {many + "12345678901234567890e]", "invalid number at line 1, column " + std::to_string(many.size() + 22)},
  };
  for (const auto& [text, where] : cases) {
    SCOPED_TRACE(text);
    try {
      parse_json(text);
      ADD_FAILURE() << "accepted";
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), "invalid JSON: " + where);
    }
  }
}

// The character that cannot start a value is quoted whole, a control
// character or a byte outside UTF-8 escaped, so that the message stays one
// readable line (and a NUL byte does not end it).
TEST(Json, UnexpectedCharactersAreQuotedReadably) {
  // The cases quote a control character, including the two-byte U+0085, and a byte that is invalid
  // UTF-8 or starts a cut-off sequence as \xNN. A complete printable character is quoted as
  // written.
  const std::pair<std::string, std::string> cases[] = {
      {std::string("\0{}", 3), "unexpected character '\\x00' at line 1, column 1"},
      {"\x01{}", "unexpected character '\\x01' at line 1, column 1"},
      {"[1, \x1b]", "unexpected character '\\x1b' at line 1, column 5"},
      {"\x7f", "unexpected character '\\x7f' at line 1, column 1"},
      {"\xc2\x85", "unexpected character '\\x85' at line 1, column 1"},  // U+0085, a C1 control
      {"\xff{}", "unexpected character '\\xff' at line 1, column 1"},
      {"\xe5\x9b", "unexpected character '\\xe5' at line 1, column 1"},  // a character cut short
      {"回路", "unexpected character '回' at line 1, column 1"},
      {"{\"a\": x}", "unexpected character 'x' at line 1, column 7"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    try {
      parse_json(text);
      ADD_FAILURE() << "accepted";
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), "invalid JSON: " + message);
    }
  }
}

TEST(Json, WritingKeepsKindsAndDropsNonFiniteNumbers) {
  const double inf = std::numeric_limits<double>::infinity();
  const Value v(Dict{{"i", 87},
                     {"f", 87.0},
                     {"tiny", 1e-05},
                     {"huge", 1e16},
                     {"nan", std::numeric_limits<double>::quiet_NaN()},
                     {"arr", FloatArray{1.0, -inf, 0.25}},
                     {"ints", IntArray{-1, 0}},
                     {"list", List{Value(), Value(true), Value("a\"b\\c\n\x01")}},
                     {"empty", Dict{}}});
  EXPECT_EQ(dump_json(v),
            R"({"i":87,"f":87.0,"tiny":1e-05,"huge":1e+16,"nan":null,"arr":[1.0,null,0.25],"ints":[-1,0],)"
            R"("list":[null,true,"a\"b\\c\n\u0001"],"empty":{}})");
  EXPECT_EQ(dump_json(Value(Dict{{"a", Dict{{"b", IntArray{1, 2}}}}}), true),
            "{\n  \"a\": {\n    \"b\": [1, 2]\n  }\n}\n");

  // Reading the text back gives the same kinds (non-finite numbers aside).
  const Value back = parse_json(dump_json(v));
  EXPECT_EQ(back.dict().get("f"), Value(87.0));
  EXPECT_EQ(back.dict().get("i"), Value(87));
  EXPECT_EQ(back.dict().get("list"), v.dict().get("list"));

  // The test-support conversion to ordered JSON keeps insertion order, so "i" comes first. NaN
  // becomes null there too.
  const auto j = test_support::to_ordered_json(v);
  EXPECT_EQ(j.begin().key(), "i");
  EXPECT_TRUE(j["nan"].is_null());
  EXPECT_EQ(test_support::from_ordered_json(j).dict().get("huge"), Value(1e16));
}

// Written in chunks, the text is the very text of dump_json, compact and
// pretty, however the chunk borders fall.
TEST(Json, WritingInChunksGivesTheSameText) {
  FloatArray big(30000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = 0.1 * static_cast<double>(i);
  // The 30000 floats, the 70000-character string and the 20000 ints are large enough that the
  // writer hands over several chunks. The string also carries a quote, Chinese text and a newline
  // that must be escaped.
  const Value v(Dict{{"a", big},
                     {"b", Dict{{"text", std::string(70000, 'x') + "\"回路\n"}, {"n", IntArray(20000, -7)}}},
                     {"c", List{Value(), Value(1.5), Value(List{Value(true)})}},
                     {"empty", Dict{}}});
  for (const bool pretty : {false, true}) {
    std::string joined;
    std::size_t chunks = 0;
    write_json(v, pretty, [&](std::string_view chunk) {
      joined.append(chunk);
      ++chunks;
    });
    EXPECT_EQ(joined, dump_json(v, pretty));
    EXPECT_GT(chunks, 3u);
  }
}

TEST(PyText, MatchesThePythonTexts) {
  // A fixed seed makes the random values the same on every run.
  std::mt19937_64 gen(7);
  std::uniform_int_distribution<uint64_t> bits;
  FloatArray values{0.0, -0.0, 1.0, -2.5, 1e-05, 1e-04, 0.0001234, 1e15, 1e16, 123456789012345678.0,
                    5e-324, 1.7976931348623157e308, 0.1, 1.0 / 3.0, std::numeric_limits<double>::quiet_NaN(),
                    -std::numeric_limits<double>::infinity()};
  for (int i = 0; i < 2000; ++i) {
    // Random bit patterns as doubles. Only finite ones are kept, since NaN and infinity are
    // covered by the fixed list.
    const double x = std::bit_cast<double>(bits(gen));
    if (std::isfinite(x)) values.push_back(x);
  }
  // Short decimals of every length and scale, and their neighbours.
  std::uniform_int_distribution<int64_t> mantissa(1, 999999999999999);
  std::uniform_int_distribution<int> scale(0, 22);
  for (int i = 0; i < 20000; ++i) {
    // The shift varies the digit count from 15 down to 0. The scale then places the decimal point,
    // and the nextafter neighbours test the shortest-repr edge cases.
    const int64_t m = mantissa(gen) >> (i % 50);
    const double x = static_cast<double>(m) / std::pow(10.0, scale(gen));
    for (double y : {x, -x, std::nextafter(x, 0.0), std::nextafter(x, 1e300)}) values.push_back(y);
  }
  for (double x : values) {
    std::string s;
    append_py_float_repr(s, x);
    EXPECT_EQ(s, py_float_repr(x));
  }
  List long_items;
  for (int i = 0; i < 5000; ++i)
    long_items.push_back(i % 3 == 0 ? Value(std::string(static_cast<std::size_t>(i % 97), 'q')) : Value(i * 0.25));
  for (const Value& v : {Value(values), Value(IntArray{1, -2, 3}), Value(List{Value(1), Value(2.5), Value(), Value("a")}),
                         Value(long_items),
                         Value(), Value("text"), Value(List{})}) {
    std::ostringstream out;
    write_py_str(out, v);
    EXPECT_EQ(out.str(), py_str(v));
  }
}

// The number texts against Python's (tests/oracle/float_text_oracle.py):
// repr() of edge and random doubles, one by one and as JSON arrays, and what
// json.loads reads from number texts, to the bit.
TEST(Json, NumberTextsAreThoseOfPython) {
  std::ifstream in(std::string(LOOPSENSE_TEST_DATA) + "/float_text_cases.txt");
  ASSERT_TRUE(in) << "missing float_text_cases.txt";
  const auto bits = [](double x) { return std::bit_cast<uint64_t>(x); };
  FloatArray doubles;
  IntArray ints;
  std::string reprs, int_texts;
  std::string kind, first, second;
  while (in >> kind) {
    if (kind == "R") {
      in >> first >> second;
      const double x = std::strtod(first.c_str(), nullptr);
      SCOPED_TRACE(second);
      std::string text;
      append_py_float_repr(text, x);
      EXPECT_EQ(text, second);
      EXPECT_EQ(dump_json(Value(x)), second);
      EXPECT_EQ(bits(parse_json(second).as_float()), bits(x));
      doubles.push_back(x);
      reprs += (reprs.empty() ? "" : ",") + second;
    } else if (kind == "P") {
      in >> first >> second;
      SCOPED_TRACE(first);
      const Value v = parse_json(first);
      ASSERT_TRUE(v.is_float());
      EXPECT_EQ(bits(v.as_float()), bits(std::strtod(second.c_str(), nullptr)));
    } else if (kind == "N") {
      int64_t n = 0;
      in >> first >> n;
      SCOPED_TRACE(first);
      EXPECT_EQ(parse_json(first), Value(n));
    } else {
      ASSERT_EQ(kind, "I");
      in >> first;
      ints.push_back(std::stoll(first));
      int_texts += (int_texts.empty() ? "" : ",") + first;
    }
  }
  ASSERT_GT(doubles.size(), 1000u);
  ASSERT_GT(ints.size(), 10u);

  const std::string array_text = "[" + reprs + "]";
  EXPECT_EQ(dump_json(Value(doubles)), array_text);
  std::string pretty = array_text;
  // Builds the pretty array text by putting a space after each comma. The search restarts at at +
  // 2 so that it steps past the space just inserted.
  for (std::size_t at = pretty.find(','); at != std::string::npos; at = pretty.find(',', at + 2))
    pretty.insert(at + 1, " ");
  EXPECT_EQ(dump_json(Value(doubles), true), pretty + "\n");
  const FloatArray back = parse_json(array_text).float_array();
  ASSERT_EQ(back.size(), doubles.size());
  for (std::size_t i = 0; i < back.size(); ++i) EXPECT_EQ(bits(back[i]), bits(doubles[i])) << i;

  EXPECT_EQ(dump_json(Value(ints)), "[" + int_texts + "]");
  EXPECT_EQ(parse_json("[" + int_texts + "]"), Value(ints));
}
