// The text reader: syntax failures with their exact texts and positions, numbers, texts and
// nesting, read through the value-tree reader and skip_json_value.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/desktop/json/json.h"

namespace qv::json {
namespace {

struct FailureCase {
  std::string input;
  std::string message;
  size_t line;
  size_t column;
};

// gtest finds this overload by argument-dependent lookup and calls it when it prints a failing
// parameter. Only the input is printed; the expected message and position come from the EXPECT
// lines in the test body.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << "input: " << c.input; }

// Builds n copies of piece for the nesting cases. With n == 0 it returns an empty string.
std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

class ValueReaderFailure : public ::testing::TestWithParam<FailureCase> {};

// Each row is read as a generic Value tree. The ASSERT ends the case before error() is touched, so
// an input that unexpectedly reads reports its text instead of failing on an empty error.
TEST_P(ValueReaderFailure, MessageAndPosition) {
  const FailureCase& c = GetParam();
  ReadResult<Value> result = read_from_json_text<Value>(c.input);
  ASSERT_FALSE(result.has_value()) << "read unexpectedly: " << c.input;
  EXPECT_EQ(result.error().message, c.message);
  EXPECT_EQ(result.error().line, c.line);
  EXPECT_EQ(result.error().column, c.column);
}

// Worked positions: "[1," fails at column 3 because EOF is reported at the last byte read. In the
// last row, 127 copies of {"a": take 5 * 127 = 635 bytes, so the following [ sits at byte 636, is
// the 128th open bracket, and is where the limit fails.
INSTANTIATE_TEST_SUITE_P(
    FailureTable, ValueReaderFailure,
    ::testing::Values(
        // EOF while parsing a value: empty input, after a comma, inside literals and numbers.
        FailureCase{"", "EOF while parsing a value", 1, 0},
        FailureCase{"  ", "EOF while parsing a value", 1, 2},
        FailureCase{"\n", "EOF while parsing a value", 2, 0},
        FailureCase{"[1,", "EOF while parsing a value", 1, 3},
        FailureCase{"[1,\n", "EOF while parsing a value", 2, 0},
        FailureCase{"{\"a\":", "EOF while parsing a value", 1, 5},
        FailureCase{"{\"a\":1,", "EOF while parsing a value", 1, 7},
        FailureCase{"tr", "EOF while parsing a value", 1, 2},
        FailureCase{"nul", "EOF while parsing a value", 1, 3},
        FailureCase{"-", "EOF while parsing a value", 1, 1},
        FailureCase{"1.", "EOF while parsing a value", 1, 2},
        FailureCase{"1e", "EOF while parsing a value", 1, 2},
        FailureCase{"1e+", "EOF while parsing a value", 1, 3},
        // EOF inside containers and texts.
        FailureCase{"[", "EOF while parsing a list", 1, 1},
        FailureCase{"[1", "EOF while parsing a list", 1, 2},
        FailureCase{"[[]", "EOF while parsing a list", 1, 3},
        FailureCase{"{", "EOF while parsing an object", 1, 1},
        FailureCase{"{\"a\"", "EOF while parsing an object", 1, 4},
        FailureCase{"{\"a\":1", "EOF while parsing an object", 1, 6},
        FailureCase{"\"abc", "EOF while parsing a string", 1, 4},
        FailureCase{"\"\\", "EOF while parsing a string", 1, 2},
        FailureCase{"\"\\u12", "EOF while parsing a string", 1, 5},
        FailureCase{"\"\\ud83d", "EOF while parsing a string", 1, 7},
        // Separators.
        FailureCase{"{\"a\" 1}", "expected `:`", 1, 6},
        FailureCase{"[1 2]", "expected `,` or `]`", 1, 4},
        FailureCase{"{\"a\":1 \"b\":2}", "expected `,` or `}`", 1, 8},
        FailureCase{"{1:2}", "key must be a string", 1, 2},
        FailureCase{"{,}", "key must be a string", 1, 2},
        FailureCase{"{\"a\":1,2}", "key must be a string", 1, 8},
        FailureCase{"[1,]", "trailing comma", 1, 4},
        FailureCase{"{\"a\":1 , }", "trailing comma", 1, 10},
        // Literals and value starts.
        FailureCase{"trux", "expected ident", 1, 4},
        FailureCase{"nulL", "expected ident", 1, 4},
        FailureCase{"falsy", "expected ident", 1, 5},
        FailureCase{"x", "expected value", 1, 1},
        FailureCase{"+1", "expected value", 1, 1},
        FailureCase{".5", "expected value", 1, 1},
        FailureCase{"[,1]", "expected value", 1, 2},
        FailureCase{"[1,,2]", "expected value", 1, 4},
        // Escapes and texts.
        FailureCase{"\"\\x\"", "invalid escape", 1, 3},
        FailureCase{"\"\\u12G4\"", "invalid escape", 1, 7},
        FailureCase{"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string", 1, 3},
        FailureCase{"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string", 2, 0},
        FailureCase{"\"\xff\"", "invalid unicode code point", 1, 3},
        FailureCase{"\"ab\xed\xa0\x80\"", "invalid unicode code point", 1, 7},
        FailureCase{"\"\xc3\"", "invalid unicode code point", 1, 3},
        FailureCase{"{\"\xc0\xaf\":1}", "invalid unicode code point", 1, 5},
        // Surrogates: a trailing half alone, a leading half not followed by \u, or by a non-trailing unit.
        FailureCase{"\"\\ude00\"", "lone leading surrogate in hex escape", 1, 7},
        FailureCase{"\"\\ud83d\\u0041\"", "lone leading surrogate in hex escape", 1, 13},
        FailureCase{"\"\\ud83d\"", "unexpected end of hex escape", 1, 8},
        FailureCase{"\"\\ud83dx\"", "unexpected end of hex escape", 1, 8},
        FailureCase{"\"\\ud83d\\n\"", "unexpected end of hex escape", 1, 9},
        // Numbers.
        FailureCase{"01", "invalid number", 1, 2},
        FailureCase{"-01", "invalid number", 1, 3},
        FailureCase{"-a", "invalid number", 1, 2},
        FailureCase{"1.e5", "invalid number", 1, 3},
        FailureCase{"1ex", "invalid number", 1, 3},
        FailureCase{"1e400", "number out of range", 1, 5},
        FailureCase{"[-1.5e400]", "number out of range", 1, 9},
        FailureCase{"1" + std::string(400, '0'), "number out of range", 1, 401},
        // Trailing characters after the whole value.
        FailureCase{"1 2", "trailing characters", 1, 3},
        FailureCase{"{} x", "trailing characters", 1, 4},
        FailureCase{"1x", "trailing characters", 1, 2},
        FailureCase{"\"\xc3\xa9\" x", "trailing characters", 1, 6},
        // Lines count line feeds; columns count bytes.
        FailureCase{"[\n1\n2]", "expected `,` or `]`", 3, 1},
        FailureCase{"{\r\n\"a\":\n\n  tru }", "expected ident", 4, 6},
        // Nesting: the 128th open bracket fails at itself.
        FailureCase{repeat("[", 128) + repeat("]", 128), "recursion limit exceeded", 1, 128},
        FailureCase{repeat("{\"a\":", 127) + "[", "recursion limit exceeded", 1, 5 * 127 + 1}));

// Integers keep an integer kind while they fit: unsigned up to UINT64_MAX and negative down to
// INT64_MIN. One step past either end becomes floating. "-0" is floating so that its sign bit
// survives.
TEST(JsonReader, ReadsNumbersInTheirForms) {
  // On failure the lambda records the error text and returns an empty Value, so the remaining
  // checks still run and fail on their own.
  auto read = [](std::string_view text) {
    ReadResult<Value> v = read_from_json_text<Value>(text);
    EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error().text());
    return v ? *v : Value();
  };
  EXPECT_EQ(read("18446744073709551615").kind(), Value::Kind::unsigned_integer);
  EXPECT_EQ(read("18446744073709551615").as_unsigned(), UINT64_MAX);
  EXPECT_EQ(read("18446744073709551616").kind(), Value::Kind::floating);
  EXPECT_EQ(read("18446744073709551616").as_float(), 18446744073709551616.0);
  EXPECT_EQ(read("-9223372036854775808").as_negative(), INT64_MIN);
  EXPECT_EQ(read("-9223372036854775809").kind(), Value::Kind::floating);
  EXPECT_EQ(read("-1").as_negative(), -1);
  EXPECT_EQ(read("0").as_unsigned(), 0u);
  const Value minus_zero = read("-0");
  ASSERT_EQ(minus_zero.kind(), Value::Kind::floating);
  EXPECT_TRUE(std::signbit(minus_zero.as_float()));
  EXPECT_EQ(read("1.0").kind(), Value::Kind::floating);
  EXPECT_EQ(read("1e2").as_float(), 100.0);
  EXPECT_EQ(read("2.5E-3").as_float(), 0.0025);
  // Underflow rounds to zero and keeps the sign, while overflow (1e400) is the "number out of
  // range" failure in the table above.
  EXPECT_EQ(read("1e-400").as_float(), 0.0);
  EXPECT_TRUE(std::signbit(read("-1e-400").as_float()));
  // A zero mantissa with a huge exponent still reads as 0.0 and does not count as out of range.
  EXPECT_EQ(read("0e999999999999").as_float(), 0.0);
  // These cover both ends of the double range (smallest subnormal, largest finite) and a value
  // that needs correct rounding (0.1).
  EXPECT_EQ(read("5e-324").as_float(), 5e-324);
  EXPECT_EQ(read("1.7976931348623157e308").as_float(), 1.7976931348623157e308);
  EXPECT_EQ(read("0.1").as_float(), 0.1);
}

TEST(JsonReader, ReadsTextsAndEscapes) {
  auto text = [](std::string_view json) {
    ReadResult<Value> v = read_from_json_text<Value>(json);
    EXPECT_TRUE(v.has_value()) << json << ": " << (v ? "" : v.error().text());
    return v && v->is_string() ? v->as_string() : std::string("<none>");
  };
  EXPECT_EQ(text(R"("a\"b\\c\/d\b\f\n\r\t")"), "a\"b\\c/d\b\f\n\r\t");
  EXPECT_EQ(text(R"("\u0041\u00e9\u20AC")"), "A\xc3\xa9\xe2\x82\xac");
  EXPECT_EQ(text(R"("\ud83d\ude00")"), "\xf0\x9f\x98\x80");
  EXPECT_EQ(text(R"("\u0000")"), std::string(1, '\0'));
  EXPECT_EQ(text("\"caf\xc3\xa9 \\n\""), "caf\xc3\xa9 \n");
  EXPECT_EQ(text(" \t\r\n\"\" \t\r\n"), "");
  // A text known to be UTF-8 is not checked again.
  ReadResult<Value> raw = read_from_json_text<Value>("\"\xff\"", InputEncoding::utf8_text);
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->as_string(), "\xff");
}

// 127 levels of either lists or objects read. Together with the last two table rows this fixes the
// limit exactly at the 128th open bracket.
TEST(JsonReader, NestingAllowsOneHundredTwentySevenLevels) {
  EXPECT_TRUE(read_from_json_text<Value>(repeat("[", 127) + repeat("]", 127)).has_value());
  EXPECT_TRUE(read_from_json_text<Value>(repeat("{\"a\":", 127) + "1" + repeat("}", 127)).has_value());
}

// Value-tree objects keep one member per key, sorted by key bytes. Five members with "fps" twice
// give four, and "fps" holds 5, the later value.
TEST(JsonReader, ValueTreeSortsKeysAndLastRepeatedKeyWins) {
  ReadResult<Value> v = read_from_json_text<Value>(R"({"width":1,"height":2,"fps":3,"crf":4,"fps":5})");
  ASSERT_TRUE(v.has_value());
  const Object& o = v->as_object();
  ASSERT_EQ(o.size(), 4u);
  EXPECT_EQ(o[0].key, "crf");
  EXPECT_EQ(o[1].key, "fps");
  EXPECT_EQ(o[1].value, Value(5));
  EXPECT_EQ(o[2].key, "height");
  EXPECT_EQ(o[3].key, "width");
  // Byte order: upper case before lower case, shorter prefix first, UTF-8 bytes above ASCII.
  ReadResult<Value> w = read_from_json_text<Value>("{\"\xc3\xa9\":1,\"a\":1,\"Zoom\":1,\"aa\":1}");
  ASSERT_TRUE(w.has_value());
  std::vector<std::string> keys;
  for (const Member& m : w->as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"Zoom", "a", "aa", "\xc3\xa9"}));
}

// ---- skip_json_value ------------------------------------------------------------------------

ReadResult<int> skip_whole(std::string_view text) {
  // The read function only skips the value and never writes the int, so the result carries nothing
  // but success or the skip's own failure.
  return read_from_json_text<int>(text, [](JsonTextReader& r, int&) { return skip_json_value(r); });
}

// Skipping has no depth limit: 500 nested lists and 300 nested objects pass, though the tree
// reader stops at 128. A lone surrogate escape and the byte 0xff also pass, because skipped texts
// are never decoded.
TEST(JsonSkip, SkipsAnyWellFormedValueWithoutNestingLimit) {
  for (std::string text : {std::string("null"), std::string("[1,{\"a\":[true,false,null]},\"x\"]"),
                           std::string("{}"), std::string("[]"), std::string(" -1.5e3 "),
                           repeat("[", 500) + repeat("]", 500),
                           repeat("{\"a\":", 300) + "1" + repeat("}", 300),
                           // Skipped texts are checked only for escape form and control bytes.
                           std::string("\"\\ud800\""), std::string("\"\xff\"")}) {
    ReadResult<int> r = skip_whole(text);
    EXPECT_TRUE(r.has_value()) << text.substr(0, 40) << ": " << (r ? "" : r.error().text());
  }
}

// Most messages match the tree reader. Two differ: "[1,]" gives "expected value" at column 4 and
// "{\"a\":1,}" gives "key must be a string" at column 8, where the tree reader reports "trailing
// comma".
TEST(JsonSkip, FailsWithTheSyntaxFailures) {
  const FailureCase cases[] = {
      {"[1,]", "expected value", 1, 4},
      {"{\"a\":1,}", "key must be a string", 1, 8},
      {"[", "EOF while parsing a list", 1, 1},
      {"{", "EOF while parsing an object", 1, 1},
      {"{\"a\"", "EOF while parsing an object", 1, 4},
      {"{\"a\" 1}", "expected `:`", 1, 6},
      {"[1 2]", "expected `,` or `]`", 1, 4},
      {"{\"a\":1 \"b\"}", "expected `,` or `}`", 1, 8},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string", 1, 3},
      {"\"\\q\"", "invalid escape", 1, 3},
      {"\"\\u00x0\"", "invalid escape", 1, 7},
      {"01", "invalid number", 1, 2},
      {"1e400", "number out of range", 1, 5},
      {"[tru]", "expected ident", 1, 5},
      {"[1,", "EOF while parsing a value", 1, 3},
  };
  for (const FailureCase& c : cases) {
    ReadResult<int> r = skip_whole(c.input);
    ASSERT_FALSE(r.has_value()) << c.input;
    // JsonReadError equality compares the message, the line and the column together.
    EXPECT_EQ(r.error(), (JsonReadError{c.message, c.line, c.column})) << c.input;
  }
}

// A position is appended only when the error has one. A line of 0, as in value-tree failures,
// leaves the bare message, and to_error keeps the same text form.
TEST(JsonReadError, TextFormAppendsThePosition) {
  EXPECT_EQ((JsonReadError{"trailing characters", 3, 7}).text(),
            "trailing characters at line 3 column 7");
  EXPECT_EQ((JsonReadError{"missing field `x`", 0, 0}).text(), "missing field `x`");
  EXPECT_EQ(to_error(JsonReadError{"expected value", 1, 1}).text(), "expected value at line 1 column 1");
}

}  // namespace
}  // namespace qv::json
