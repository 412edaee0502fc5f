#pragma once
// JSON text reader: one forward pass over an input held whole in memory, with the exact failure
// texts and line/column positions that reach the pages and the stored files.
//
// Most code never touches JsonTextReader directly: read_from_json_text<T>() in json.h runs the
// reader of T (a described record, a list, an optional, a Value tree...). The member functions
// below are the steps those readers are made of; a hand-written Codec (codec.h) uses them too.
// Convention of the steps: they return false after recording the failure on the reader (the
// first failure ends the whole read, nothing of a partial value is returned).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::json {

class Value;

// One failure: a message plus a position. Line 0 stands for "no position" (value-tree readers).
struct JsonReadError {
  std::string message;
  size_t line = 0;
  size_t column = 0;

  // The message alone when line is 0, else "{message} at line {line} column {column}".
  std::string text() const;
  bool operator==(const JsonReadError&) const = default;
};

enum class InputEncoding : uint8_t {
  unknown_bytes,  // a file's content, an HTTP body: every text read is checked to be UTF-8
  utf8_text,      // already known to be valid UTF-8: no check
};

// A parsed number in the form it was written.
struct Number {
  enum class Form : uint8_t { unsigned_integer, negative_integer, floating };
  Form form = Form::unsigned_integer;
  uint64_t u = 0;  // unsigned_integer
  int64_t i = 0;   // negative_integer
  double f = 0.0;  // floating
};

class JsonTextReader {
 public:
  static constexpr int kEnd = -1;
  static constexpr int kNestingAllowance = 128;

  // `input` must outlive the reader. Position 0, full nesting allowance.
  explicit JsonTextReader(std::string_view input,
                          InputEncoding encoding = InputEncoding::unknown_bytes);
  JsonTextReader(const JsonTextReader&) = delete;
  JsonTextReader& operator=(const JsonTextReader&) = delete;

  // ---- Position ----------------------------------------------------------------------------
  // Skips white space (space, tab, line feed, carriage return) and returns the next byte
  // (0..255, not consumed) or kEnd.
  int peek();
  size_t offset() const { return static_cast<size_t>(cur_ - begin_); }
  void advance() { ++cur_; }
  std::string_view input() const { return {begin_, static_cast<size_t>(end_ - begin_)}; }

  // ---- Values --------------------------------------------------------------------------------
  // Each reads one value of its kind after white space. A value of another JSON type fails with
  // "invalid type: {}, expected {}" (the scalar read whole; an array or object not entered).
  bool read_text(std::string& out, std::string_view expected = "a string");
  // Like read_text, without a copy when the text has no escapes. The view is valid until the
  // next text is read.
  bool read_text_view(std::string_view& out, std::string_view expected = "a string");
  bool read_bool(bool& out);
  // An integer 0..max; `expected` is the kind's text ("u8", "u32", "u64").
  bool read_unsigned(uint64_t& out, uint64_t max, std::string_view expected);
  bool read_i64(int64_t& out);
  // Any number; integers are taken as their float value.
  bool read_f64(double& out);
  // `null` -> true with is_null set; any other byte -> true, nothing consumed, is_null clear.
  bool read_null_or_not(bool& is_null);
  // One JSON value of any kind as a value tree (takes nesting allowance; repeated keys: last wins).
  bool read_value(Value& out);
  // skip_json_value: reads one complete value of any kind and keeps nothing. No nesting limit;
  // texts are checked only for control characters and the form of their escapes.
  bool skip_value();
  // Reads the number standing next (after white space the caller has peeked '-' or a digit).
  bool read_number(Number& out);
  // Fails as a wrong type: describes the value standing next (reading a scalar whole) and fails
  // with "invalid type: {description}, expected {expected}".
  bool fail_invalid_type(std::string_view expected);

  // ---- Arrays and objects --------------------------------------------------------------------
  // Steps over the bracket standing next, taking one unit of the nesting allowance; fails with
  // "recursion limit exceeded" at the bracket when none is left.
  bool enter();
  // Gives the nesting unit back.
  void leave() { ++depth_left_; }
  enum class Step : uint8_t { item, end, failed };
  // Array loop after enter(): `item` when an element stands next (the reader before it), `end`
  // at the closing ']' (not consumed). `first` starts true and is maintained by the call.
  Step next_element(bool& first);
  // Object loop after enter(): `item` with the unescaped key (valid until the next text read),
  // `end` at the closing '}' (not consumed).
  Step next_key(bool& first, std::string_view& key);
  // Requires ':' after a key.
  bool read_colon();
  // Ends an array or object read without failure: gives the nesting unit back and steps over the
  // closing bracket standing next.
  void close(char bracket);
  // The end step of a record that failed with a record failure (unknown, duplicate or missing
  // field, invalid length): gives the nesting unit back, skips white space, steps over `bracket`
  // if it stands next, then fails with `message` positioned at the last byte read.
  bool fail_record(char bracket, std::string message);
  // After the last key of a record in array form: `]` closes it; otherwise "trailing comma",
  // "trailing characters" or "EOF while parsing a list". Gives the nesting unit back.
  bool finish_array_form();
  // After the whole value: white space only, else "trailing characters" at the first other byte.
  bool finish();

  // ---- Failures ------------------------------------------------------------------------------
  // Position at the byte standing next (the end of the input when there is none).
  bool fail_next(std::string message);
  // Position at the last byte read.
  bool fail_here(std::string message);
  bool failed() const { return failed_; }
  const JsonReadError& error() const { return error_; }
  JsonReadError take_error() { return std::move(error_); }

 private:
  bool fail_at(size_t end_offset, std::string message);
  bool ident(const char* rest);
  bool string_body(std::string_view& out);
  bool escape(std::string& out);
  bool hex4(uint16_t& out);
  bool skip_string_body();
  bool read_value_inner(Value& out);
  bool read_number_text(const char* start, bool negative, Number& out);

  const char* begin_;
  const char* cur_;
  const char* end_;
  bool check_utf8_;
  bool failed_ = false;
  int depth_left_ = kNestingAllowance;
  std::string scratch_;
  JsonReadError error_;
};

// skip_json_value: the free-function spelling used by record readers that skip unknown keys.
inline bool skip_json_value(JsonTextReader& reader) { return reader.skip_value(); }

}  // namespace qv::json
