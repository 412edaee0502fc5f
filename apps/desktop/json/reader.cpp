/*
 * Parses JSON text in one forward pass over an in-memory buffer, with cur_ as the only cursor
 * between begin_ and end_. Callers drive it step by step: peek skips white space, the read_*
 * methods take one scalar, enter, next_element, next_key, read_colon and close walk containers,
 * and read_value or skip_value take a whole value. Each step returns false after fail_at records
 * the first failure with a 1-based line and byte column; later failures leave that record alone.
 * Texts without escapes come back as views into the input, others as views into the shared
 * scratch_ buffer, and raw bytes are checked as UTF-8 only for unknown_bytes input.
 */
#include "apps/desktop/json/reader.h"

#include <charconv>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include "apps/desktop/json/codec.h"
#include "apps/desktop/json/utf8.h"
#include "apps/desktop/json/value.h"

namespace qv::json {

namespace {

// Failure texts shared by several steps, so the same condition gives the same message wherever it
// is detected.
constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kControl = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr const char* kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr const char* kUnexpectedEndOfHex = "unexpected end of hex escape";

// Bytes that a text takes as they stand: everything but '"', '\\' and bytes below 0x20.
struct PlainTable {
  // Indexed by the byte as unsigned char, so every possible byte value has an entry.
  bool plain[256];
  constexpr PlainTable() : plain() {
    // Built at compile time: a string scan stops only at a quote, a backslash, a control byte or
    // the end of input.
    for (int c = 0; c < 256; ++c) plain[c] = c >= 0x20 && c != '"' && c != '\\';
  }
};
constexpr PlainTable kPlain;

// Takes the plain char, so a byte above 0x7F (negative when char is signed) is never a digit.
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_white(unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Returns -1 for any byte that is not a hexadecimal digit, which hex4 treats as an invalid escape.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes one code point as UTF-8, one to four bytes by range; for example 0xE9 gives 0xC3 then
// 0xA9.
void append_code_point(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decimal exponent of the first significant digit of a number text that from_chars found out of
// range: positive means too large, otherwise the value is below the smallest float.
bool number_text_too_large(const char* p, const char* end) {
  // Returns true when from_chars rejected the number because it overflows, false when it
  // underflows. The sign does not matter, so it is skipped.
  if (p < end && *p == '-') ++p;
  long long first_significant = 0;
  bool found = false;
  long long int_digits = 0;
  while (p < end && is_digit(*p)) {
    if (!found && *p != '0') {
      found = true;
      // An integer digit at index j has exponent (count - 1 - j); storing -j here and adding count
      // - 1 afterwards gives that. For "123e400" the '1' is at j = 0, so first_significant = 0 + 2
      // = 2, and 2 + 400 > 0 means too large.
      first_significant = -int_digits;  // adjusted below by the count of integer digits
    }
    ++int_digits;
    ++p;
  }
  if (found) first_significant += int_digits - 1;
  if (p < end && *p == '.') {
    ++p;
    long long k = 0;
    while (p < end && is_digit(*p)) {
      if (!found && *p != '0') {
        found = true;
        // Only reached when the integer part held no nonzero digit: fraction digit k has exponent
        // -(k + 1). For "0.00012e-400" the '1' is at k = 3, giving -4, and -4 - 400 is not
        // positive, so the value is an underflow.
        first_significant = -(k + 1);
      }
      ++k;
      ++p;
    }
  }
  long long exponent = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    while (p < end && is_digit(*p)) {
      // Digits beyond this cap are still consumed but no longer grow the exponent, so the value
      // cannot overflow long long.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (*p - '0');
      ++p;
    }
    if (negative) exponent = -exponent;
  }
  // With no nonzero digit the number is zero and never too large.
  return found && first_significant + exponent > 0;
}

}  // namespace

std::string JsonReadError::text() const {
  if (line == 0) return message;
  std::string out = message;
  out += " at line ";
  out += std::to_string(line);
  out += " column ";
  out += std::to_string(column);
  return out;
}

// UTF-8 checking happens only for input of unknown encoding; utf8_text input skips every is_utf8
// call.
JsonTextReader::JsonTextReader(std::string_view input, InputEncoding encoding)
    : begin_(input.data()),
      cur_(input.data()),
      end_(input.data() + input.size()),
      check_utf8_(encoding == InputEncoding::unknown_bytes) {}

// ---- Failures --------------------------------------------------------------------------------

bool JsonTextReader::fail_at(size_t end_offset, std::string message) {
  // Only the first failure is kept; a later call leaves error_ as it is and still returns false.
  if (failed_) return false;
  failed_ = true;
  const size_t length = static_cast<size_t>(end_ - begin_);
  // Clamped so fail_next at the end of input cannot point past the last byte.
  if (end_offset > length) end_offset = length;
  size_t line = 1;
  size_t line_start = 0;
  for (const char* p = begin_; p < begin_ + end_offset;) {
    const void* found = std::memchr(p, '\n', static_cast<size_t>(begin_ + end_offset - p));
    if (!found) break;
    p = static_cast<const char*>(found) + 1;
    ++line;
    line_start = static_cast<size_t>(p - begin_);
  }
  error_ = JsonReadError{std::move(message), line, end_offset - line_start};
  return false;
}

// offset() is just past the last consumed byte, so the column is the 1-based column of that byte.
bool JsonTextReader::fail_here(std::string message) { return fail_at(offset(), std::move(message)); }

bool JsonTextReader::fail_next(std::string message) {
  // Adds one so the column names the byte at cur_ itself, which is not yet consumed; at the end of
  // input nothing is added.
  return fail_at(offset() + (cur_ < end_ ? 1 : 0), std::move(message));
}

// ---- Position ----------------------------------------------------------------------------------

int JsonTextReader::peek() {
  while (cur_ < end_ && is_white(static_cast<unsigned char>(*cur_))) ++cur_;
  // Returns the byte as unsigned, 0..255, so it can never equal kEnd (-1).
  return cur_ < end_ ? static_cast<unsigned char>(*cur_) : kEnd;
}

// Matches the rest of a literal whose first letter the caller already consumed, for example "rue"
// after 't'.
bool JsonTextReader::ident(const char* rest) {
  for (; *rest; ++rest) {
    if (cur_ == end_) return fail_here(kEofValue);
    if (*cur_ != *rest) {
      // The mismatching byte is consumed first so fail_here points at it: for "tx" the column is
      // that of 'x'.
      ++cur_;
      return fail_here("expected ident");
    }
    ++cur_;
  }
  return true;
}

// ---- Texts ---------------------------------------------------------------------------------------

bool JsonTextReader::hex4(uint16_t& out) {
  // With fewer than four bytes left the cursor jumps to the end and the failure is reported as an
  // unfinished string.
  if (end_ - cur_ < 4) {
    cur_ = end_;
    return fail_here(kEofString);
  }
  int value = 0;
  bool ok = true;
  // All four bytes are examined and consumed before failing, so an invalid escape is positioned at
  // the fourth hex byte.
  for (int i = 0; i < 4; ++i) {
    const int h = hex_value(static_cast<unsigned char>(cur_[i]));
    if (h < 0) ok = false;
    value = value * 16 + (h < 0 ? 0 : h);
  }
  cur_ += 4;
  if (!ok) return fail_here("invalid escape");
  out = static_cast<uint16_t>(value);
  return true;
}

// Called just after the backslash; appends the unescaped bytes to out and leaves cur_ after the
// escape.
bool JsonTextReader::escape(std::string& out) {
  if (cur_ == end_) return fail_here(kEofString);
  const char c = *cur_++;
  switch (c) {
    case '"':
    case '\\':
    case '/':
      out.push_back(c);
      return true;
    case 'b':
      out.push_back('\b');
      return true;
    case 'f':
      out.push_back('\f');
      return true;
    case 'n':
      out.push_back('\n');
      return true;
    case 'r':
      out.push_back('\r');
      return true;
    case 't':
      out.push_back('\t');
      return true;
    case 'u':
      break;
    default:
      return fail_here("invalid escape");
  }
  uint16_t unit = 0;
  if (!hex4(unit)) return false;
  // A trailing surrogate cannot stand first.
  if (unit >= 0xDC00 && unit <= 0xDFFF) return fail_here(kLoneSurrogate);
  // Any unit outside the surrogate ranges is a complete code point of up to three UTF-8 bytes.
  if (unit < 0xD800 || unit > 0xDBFF) {
    append_code_point(out, unit);
    return true;
  }
  // A leading surrogate: a trailing one must follow at once.
  if (cur_ == end_) return fail_here(kEofString);
  // The mismatching byte is consumed so the failure points at it, as in ident.
  if (*cur_ != '\\') {
    ++cur_;
    return fail_here(kUnexpectedEndOfHex);
  }
  ++cur_;
  if (cur_ == end_) return fail_here(kEofString);
  if (*cur_ != 'u') {
    ++cur_;
    return fail_here(kUnexpectedEndOfHex);
  }
  ++cur_;
  uint16_t trailing = 0;
  if (!hex4(trailing)) return false;
  if (trailing < 0xDC00 || trailing > 0xDFFF) return fail_here(kLoneSurrogate);
  append_code_point(out, 0x10000u + ((static_cast<uint32_t>(unit) - 0xD800u) << 10) +
                             (static_cast<uint32_t>(trailing) - 0xDC00u));
  return true;
}

// Called after the opening quote. Fast path: a text with no escapes or control bytes is returned
// as a view into the input with no copy. Otherwise it is unescaped into scratch_ and the view
// points there, so it stays valid only until the next text is read.
bool JsonTextReader::string_body(std::string_view& out) {
  const char* start = cur_;
  const char* p = cur_;
  // OR of every raw byte taken; bit 0x80 is set exactly when some byte is at or above 0x80, the
  // only case where the UTF-8 check can fail.
  unsigned char high = 0;
  while (p < end_ && kPlain.plain[static_cast<unsigned char>(*p)]) high |= static_cast<unsigned char>(*p++);
  if (p == end_) {
    cur_ = end_;
    return fail_here(kEofString);
  }
  if (*p == '"') {
    out = std::string_view(start, static_cast<size_t>(p - start));
    cur_ = p + 1;
    if (check_utf8_ && (high & 0x80) && !is_utf8(out)) return fail_here("invalid unicode code point");
    return true;
  }
  // Escapes or a control character: the unescaped text goes to the scratch buffer.
  scratch_.assign(start, p);
  cur_ = p;
  for (;;) {
    if (cur_ == end_) return fail_here(kEofString);
    const unsigned char c = static_cast<unsigned char>(*cur_);
    if (c == '"') {
      ++cur_;
      break;
    }
    if (c == '\\') {
      ++cur_;
      if (!escape(scratch_)) return false;
      continue;
    }
    // Control bytes must be escaped in JSON text; the byte is consumed so the failure points at
    // it.
    if (c < 0x20) {
      ++cur_;
      return fail_here(kControl);
    }
    const char* run = cur_;
    while (cur_ < end_ && kPlain.plain[static_cast<unsigned char>(*cur_)])
      high |= static_cast<unsigned char>(*cur_++);
    scratch_.append(run, cur_);
  }
  out = scratch_;
  // Escapes always give well-formed UTF-8; only raw bytes above 0x7F need the check.
  if (check_utf8_ && (high & 0x80) && !is_utf8(out)) return fail_here("invalid unicode code point");
  return true;
}

// Walks a text without storing it: control bytes and escape forms are checked, but not UTF-8
// validity or surrogate pairing.
bool JsonTextReader::skip_string_body() {
  for (;;) {
    while (cur_ < end_ && kPlain.plain[static_cast<unsigned char>(*cur_)]) ++cur_;
    if (cur_ == end_) return fail_here(kEofString);
    const char c = *cur_++;
    if (c == '"') return true;
    // The scan stops only at a quote, a backslash or a byte below 0x20, so any other stop here is
    // a control byte.
    if (c != '\\') return fail_here(kControl);
    if (cur_ == end_) return fail_here(kEofString);
    switch (*cur_++) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        break;
      case 'u': {
        uint16_t ignored = 0;
        if (!hex4(ignored)) return false;
        break;
      }
      default:
        return fail_here("invalid escape");
    }
  }
}

bool JsonTextReader::read_text_view(std::string_view& out, std::string_view expected) {
  const int c = peek();
  if (c == kEnd) return fail_next(kEofValue);
  // A value of another type is read whole by fail_invalid_type so the failure can describe it.
  if (c != '"') return fail_invalid_type(expected);
  ++cur_;
  return string_body(out);
}

bool JsonTextReader::read_text(std::string& out, std::string_view expected) {
  std::string_view view;
  if (!read_text_view(view, expected)) return false;
  // Copies because the view may point into scratch_, which the next text read overwrites.
  out.assign(view.data(), view.size());
  return true;
}

// ---- Literals and numbers -------------------------------------------------------------------------

bool JsonTextReader::read_bool(bool& out) {
  const int c = peek();
  if (c == kEnd) return fail_next(kEofValue);
  if (c == 't') {
    ++cur_;
    if (!ident("rue")) return false;
    out = true;
    return true;
  }
  if (c == 'f') {
    ++cur_;
    if (!ident("alse")) return false;
    out = false;
    return true;
  }
  // Covers every other value, including null, which fails as "invalid type: null".
  return fail_invalid_type("a boolean");
}

bool JsonTextReader::read_null_or_not(bool& is_null) {
  is_null = false;
  // peek has already skipped white space even when no null follows, so the caller continues from
  // the next significant byte.
  if (peek() != 'n') return true;
  ++cur_;
  if (!ident("ull")) return false;
  is_null = true;
  return true;
}

// Starts at cur_, where the caller has peeked '-' or a digit. Integers without fraction or
// exponent are kept exact; everything else is handed to from_chars as text from start.
bool JsonTextReader::read_number(Number& out) {
  const char* start = cur_;
  bool negative = false;
  if (cur_ < end_ && *cur_ == '-') {
    negative = true;
    ++cur_;
  }
  if (cur_ == end_) return fail_here(kEofValue);
  uint64_t value = 0;
  bool overflow = false;
  const unsigned char first = static_cast<unsigned char>(*cur_);
  if (first == '0') {
    ++cur_;
    // JSON forbids leading zeros: "01" fails at the '1'.
    if (cur_ < end_ && is_digit(*cur_)) return fail_next("invalid number");
  } else if (first >= '1' && first <= '9') {
    value = first - '0';
    ++cur_;
    while (cur_ < end_ && is_digit(*cur_)) {
      const unsigned digit = static_cast<unsigned>(*cur_ - '0');
      if (!overflow) {
        // Stops accumulating before value * 10 + digit would exceed UINT64_MAX.
        // 18446744073709551615 still fits; one more makes overflow true, and the number is then
        // parsed as a float.
        if (value > (UINT64_MAX - digit) / 10) overflow = true;
        else value = value * 10 + digit;
      }
      ++cur_;
    }
  } else {
    ++cur_;
    return fail_here("invalid number");
  }
  // An integer too large for 64 bits continues as a float.
  bool is_float = overflow;
  if (cur_ < end_ && *cur_ == '.') {
    ++cur_;
    if (cur_ == end_) return fail_here(kEofValue);
    // A fraction needs at least one digit: "1." fails at the end of input, "1.x" at the 'x'.
    if (!is_digit(*cur_)) return fail_next("invalid number");
    while (cur_ < end_ && is_digit(*cur_)) ++cur_;
    is_float = true;
  }
  if (cur_ < end_ && (*cur_ == 'e' || *cur_ == 'E')) {
    ++cur_;
    if (cur_ < end_ && (*cur_ == '+' || *cur_ == '-')) ++cur_;
    if (cur_ == end_) return fail_here(kEofValue);
    // The byte is consumed so the failure points at it, for example the 'x' of "1ex".
    if (!is_digit(*cur_)) {
      ++cur_;
      return fail_here("invalid number");
    }
    while (cur_ < end_ && is_digit(*cur_)) ++cur_;
    is_float = true;
  }
  if (!is_float) {
    if (!negative) {
      out.form = Number::Form::unsigned_integer;
      out.u = value;
      return true;
    }
    // Magnitudes up to 2^63 fit in int64_t; exactly 2^63 is set to INT64_MIN directly, since
    // negating it as int64_t would overflow.
    if (value != 0 && value <= (uint64_t{1} << 63)) {
      out.form = Number::Form::negative_integer;
      out.i = value == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(value);
      return true;
    }
    // -0 is the float minus zero; below -2^63 the number is a float.
  }
  return read_number_text(start, negative, out);
}

bool JsonTextReader::read_number_text(const char* start, bool negative, Number& out) {
  out.form = Number::Form::floating;
  double d = 0.0;
  // Parses the whole text including its sign, so the float result keeps the sign of -0 and of
  // underflowed values.
  const auto [ptr, ec] = std::from_chars(start, cur_, d);
  if (ec == std::errc() && ptr == cur_) {
    out.f = d;
    return true;
  }
  if (ec == std::errc::result_out_of_range) {
    // Out of range covers both directions; only overflow fails, while underflow becomes a zero of
    // the number's sign.
    if (number_text_too_large(start, cur_)) return fail_here("number out of range");
    out.f = negative ? -0.0 : 0.0;
    return true;
  }
  return fail_here("invalid number");
}

// Accepts only non-negative integers up to max: "300" with max 255 fails as an invalid value, "-1"
// too, while "1.5" fails as an invalid type.
bool JsonTextReader::read_unsigned(uint64_t& out, uint64_t max, std::string_view expected) {
  const int c = peek();
  if (c == kEnd) return fail_next(kEofValue);
  if (c != '-' && !is_digit(c)) return fail_invalid_type(expected);
  Number n;
  if (!read_number(n)) return false;
  switch (n.form) {
    case Number::Form::unsigned_integer:
      if (n.u > max)
        return fail_here(invalid_value_text("integer `" + std::to_string(n.u) + "`", expected));
      out = n.u;
      return true;
    case Number::Form::negative_integer:
      return fail_here(invalid_value_text("integer `" + std::to_string(n.i) + "`", expected));
    case Number::Form::floating:
      break;
  }
  return fail_here(invalid_type_text(describe_float(n.f), expected));
}

bool JsonTextReader::read_i64(int64_t& out) {
  const int c = peek();
  if (c == kEnd) return fail_next(kEofValue);
  if (c != '-' && !is_digit(c)) return fail_invalid_type("i64");
  Number n;
  if (!read_number(n)) return false;
  switch (n.form) {
    case Number::Form::unsigned_integer:
      // Values above INT64_MAX come in as unsigned_integer and are out of range for i64.
      if (n.u > static_cast<uint64_t>(INT64_MAX))
        return fail_here(invalid_value_text("integer `" + std::to_string(n.u) + "`", "i64"));
      out = static_cast<int64_t>(n.u);
      return true;
    case Number::Form::negative_integer:
      out = n.i;
      return true;
    case Number::Form::floating:
      break;
  }
  return fail_here(invalid_type_text(describe_float(n.f), "i64"));
}

// Never fails on the kind of number; integers above 2^53 are rounded to the nearest double.
bool JsonTextReader::read_f64(double& out) {
  const int c = peek();
  if (c == kEnd) return fail_next(kEofValue);
  if (c != '-' && !is_digit(c)) return fail_invalid_type("f64");
  Number n;
  if (!read_number(n)) return false;
  switch (n.form) {
    case Number::Form::unsigned_integer:
      out = static_cast<double>(n.u);
      break;
    case Number::Form::negative_integer:
      out = static_cast<double>(n.i);
      break;
    case Number::Form::floating:
      out = n.f;
      break;
  }
  return true;
}

// Reads a scalar whole so the failure is positioned at its end and can quote it. For '[' or '{'
// nothing is consumed, so the position is the last byte read before the bracket.
bool JsonTextReader::fail_invalid_type(std::string_view expected) {
  const int c = peek();
  std::string description;
  switch (c) {
    case kEnd:
      return fail_next(kEofValue);
    case 'n':
      ++cur_;
      if (!ident("ull")) return false;
      description = "null";
      break;
    case 't':
      ++cur_;
      if (!ident("rue")) return false;
      description = "boolean `true`";
      break;
    case 'f':
      ++cur_;
      if (!ident("alse")) return false;
      description = "boolean `false`";
      break;
    case '"': {
      ++cur_;
      std::string_view text;
      if (!string_body(text)) return false;
      description = describe_string(text);
      break;
    }
    case '[':
      description = "sequence";
      break;
    case '{':
      description = "map";
      break;
    default: {
      // A byte that cannot start any JSON value fails as "expected value" rather than as a wrong
      // type.
      if (c != '-' && !is_digit(c)) return fail_next("expected value");
      Number n;
      if (!read_number(n)) return false;
      switch (n.form) {
        case Number::Form::unsigned_integer:
          description = "integer `" + std::to_string(n.u) + "`";
          break;
        case Number::Form::negative_integer:
          description = "integer `" + std::to_string(n.i) + "`";
          break;
        case Number::Form::floating:
          description = describe_float(n.f);
          break;
      }
    }
  }
  return fail_here(invalid_type_text(description, expected));
}

// ---- Arrays and objects ----------------------------------------------------------------------------

bool JsonTextReader::enter() {
  // The count drops before the check, so with an allowance of 128 the 128th nested open fails: at
  // most 127 containers may be open. On failure cur_ stays on the bracket, which fail_next then
  // names.
  if (--depth_left_ == 0) return fail_next("recursion limit exceeded");
  ++cur_;
  return true;
}

JsonTextReader::Step JsonTextReader::next_element(bool& first) {
  int c = peek();
  // ']' is reported as the end even after a comma; the trailing-comma check below catches "[1,]"
  // when the comma is consumed.
  if (c == ']') return Step::end;
  if (c == kEnd) {
    fail_next(kEofList);
    return Step::failed;
  }
  // The first element needs no comma; an empty array already returned end above.
  if (first) {
    first = false;
    return Step::item;
  }
  // Two elements in a row without a comma, as in "[1 2]", fail here.
  if (c != ',') {
    fail_next("expected `,` or `]`");
    return Step::failed;
  }
  ++cur_;
  c = peek();
  if (c == ']') {
    fail_next("trailing comma");
    return Step::failed;
  }
  if (c == kEnd) {
    fail_next(kEofValue);
    return Step::failed;
  }
  return Step::item;
}

// Same comma protocol as next_element, plus the key text. The key view may point into scratch_, so
// the caller must copy it before reading the value.
JsonTextReader::Step JsonTextReader::next_key(bool& first, std::string_view& key) {
  int c = peek();
  if (c == '}') return Step::end;
  if (c == kEnd) {
    fail_next(kEofObject);
    return Step::failed;
  }
  if (first) {
    first = false;
  } else {
    if (c != ',') {
      fail_next("expected `,` or `}`");
      return Step::failed;
    }
    ++cur_;
    c = peek();
    if (c == '}') {
      fail_next("trailing comma");
      return Step::failed;
    }
    if (c == kEnd) {
      fail_next(kEofValue);
      return Step::failed;
    }
  }
  // Only a quoted text can be a key; the check also applies to the first key.
  if (c != '"') {
    fail_next("key must be a string");
    return Step::failed;
  }
  ++cur_;
  if (!string_body(key)) return Step::failed;
  return Step::item;
}

bool JsonTextReader::read_colon() {
  const int c = peek();
  if (c == ':') {
    ++cur_;
    return true;
  }
  if (c == kEnd) return fail_next(kEofObject);
  return fail_next("expected `:`");
}

// Callers use it after Step::end, so the closing bracket is the byte standing next.
void JsonTextReader::close(char bracket) {
  leave();
  if (peek() == static_cast<unsigned char>(bracket)) ++cur_;
}

bool JsonTextReader::fail_record(char bracket, std::string message) {
  leave();
  // The bracket is consumed before failing so the failure position is that bracket.
  if (peek() == static_cast<unsigned char>(bracket)) ++cur_;
  return fail_here(std::move(message));
}

bool JsonTextReader::finish_array_form() {
  leave();
  const int c = peek();
  if (c == ']') {
    ++cur_;
    return true;
  }
  if (c == kEnd) return fail_next(kEofList);
  // A comma followed by ']' is reported as a trailing comma; any other leftover byte as trailing
  // characters.
  if (c == ',') {
    ++cur_;
    if (peek() == ']') return fail_next("trailing comma");
  }
  return fail_next("trailing characters");
}

bool JsonTextReader::finish() {
  // peek skips white space first, so trailing white space is allowed.
  if (peek() != kEnd) return fail_next("trailing characters");
  return true;
}

// ---- Value trees ---------------------------------------------------------------------------------

bool JsonTextReader::read_value(Value& out) { return read_value_inner(out); }

// Recursive: each nested array or object calls back in, bounded by enter's nesting allowance.
bool JsonTextReader::read_value_inner(Value& out) {
  const int c = peek();
  switch (c) {
    case kEnd:
      return fail_next(kEofValue);
    case 'n':
      ++cur_;
      if (!ident("ull")) return false;
      out = Value();
      return true;
    case 't':
      ++cur_;
      if (!ident("rue")) return false;
      out = Value(true);
      return true;
    case 'f':
      ++cur_;
      if (!ident("alse")) return false;
      out = Value(false);
      return true;
    case '"': {
      ++cur_;
      std::string_view text;
      if (!string_body(text)) return false;
      out = Value(std::string(text));
      return true;
    }
    case '[': {
      if (!enter()) return false;
      Array elements;
      bool first = true;
      for (;;) {
        const Step step = next_element(first);
        if (step == Step::failed) return false;
        if (step == Step::end) break;
        // The element is built in place at the back of the vector; on failure the partial array is
        // dropped and out is left as it was.
        elements.emplace_back();
        if (!read_value_inner(elements.back())) return false;
      }
      close(']');
      out = Value(std::move(elements));
      return true;
    }
    case '{': {
      if (!enter()) return false;
      std::vector<Member> members;
      bool first = true;
      std::string_view key;
      for (;;) {
        const Step step = next_key(first, key);
        if (step == Step::failed) return false;
        if (step == Step::end) break;
        // The key is copied to std::string before the value is read, since reading a text value
        // may overwrite scratch_ that the key view points into.
        members.push_back(Member{std::string(key), Value()});
        if (!read_colon() || !read_value_inner(members.back().value)) return false;
      }
      close('}');
      // Members are passed to from_members in input order, duplicates included.
      out = Value(Object::from_members(std::move(members)));
      return true;
    }
    default:
      break;
  }
  // '-' and digits are the only remaining starts of a valid value.
  if (c != '-' && !is_digit(c)) return fail_next("expected value");
  Number n;
  if (!read_number(n)) return false;
  switch (n.form) {
    case Number::Form::unsigned_integer:
      out = Value(n.u);
      break;
    case Number::Form::negative_integer:
      out = Value(n.i);
      break;
    case Number::Form::floating:
      out = Value(n.f);
      break;
  }
  return true;
}

// ---- Skipping ----------------------------------------------------------------------------------------

bool JsonTextReader::skip_value() {
  // Iterative, with its own stack of open brackets instead of recursion, so depth_left_ is neither
  // used nor changed.
  std::string open;  // the brackets still open, innermost last; no nesting limit
  // Reads a key and its colon inside an object: after '{' opens a non-empty object and after each
  // comma in one.
  auto key_and_colon = [&]() -> bool {
    const int k = peek();
    if (k == kEnd) return fail_next(kEofValue);
    if (k != '"') return fail_next("key must be a string");
    ++cur_;
    if (!skip_string_body()) return false;
    const int colon = peek();
    if (colon == ':') {
      ++cur_;
      return true;
    }
    if (colon == kEnd) return fail_next(kEofObject);
    return fail_next("expected `:`");
  };
  for (;;) {
    const int c = peek();
    // Marks whether the closing loop below runs; after a container is opened the next loop
    // iteration reads its first element instead.
    bool complete = true;  // a whole value was read (false: a container was opened)
    switch (c) {
      case kEnd:
        return fail_next(kEofValue);
      case 'n':
        ++cur_;
        if (!ident("ull")) return false;
        break;
      case 't':
        ++cur_;
        if (!ident("rue")) return false;
        break;
      case 'f':
        ++cur_;
        if (!ident("alse")) return false;
        break;
      case '"':
        ++cur_;
        if (!skip_string_body()) return false;
        break;
      case '[': {
        ++cur_;
        const int d = peek();
        if (d == ']') {
          ++cur_;
        } else if (d == kEnd) {
          return fail_next(kEofList);
        } else {
          open.push_back('[');
          complete = false;
        }
        break;
      }
      case '{': {
        ++cur_;
        const int d = peek();
        if (d == '}') {
          ++cur_;
        } else if (d == kEnd) {
          return fail_next(kEofObject);
        } else {
          open.push_back('{');
          // The key of the first member is read here, so the next iteration starts at its value.
          if (!key_and_colon()) return false;
          complete = false;
        }
        break;
      }
      default: {
        if (c != '-' && !is_digit(c)) return fail_next("expected value");
        Number ignored;
        if (!read_number(ignored)) return false;
        break;
      }
    }
    if (!complete) continue;
    // After a whole value: close the containers that end here, or go on after a comma.
    for (;;) {
      if (open.empty()) return true;
      const char frame = open.back();
      const int d = peek();
      if (d == ',') {
        ++cur_;
        // In an object a comma must be followed by the next key and colon before its value.
        if (frame == '{' && !key_and_colon()) return false;
        break;
      }
      if ((frame == '[' && d == ']') || (frame == '{' && d == '}')) {
        ++cur_;
        open.pop_back();
        continue;
      }
      // Any other byte is an error naming the innermost open bracket.
      if (d == kEnd) return fail_next(frame == '[' ? kEofList : kEofObject);
      return fail_next(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
    }
  }
}

}  // namespace qv::json
