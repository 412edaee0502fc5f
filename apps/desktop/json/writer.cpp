/*
 * Turns values into JSON text, either appended to a string or handed piece by piece to a ByteSink.
 * JsonWriter keeps a stack with one flag per open container, recording whether it has items yet.
 * before_value and newline_indent read that stack to place commas and pretty indentation, and key
 * sets after_key_ so the value after it skips that step. Output goes through put, or is checked
 * against ok_ first, so nothing is written after the first recorded failure.
 */
#include "apps/desktop/json/writer.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <system_error>

#include "apps/desktop/json/utf8.h"
#include "apps/desktop/json/value.h"

namespace qv::json {

namespace {

struct EscapeTable {
  bool needs[256];
  // Filled at compile time: a byte needs escaping when it is a control byte, a quote or a
  // backslash.
  constexpr EscapeTable() : needs() {
    for (int c = 0; c < 256; ++c) needs[c] = c < 0x20 || c == '"' || c == '\\';
  }
};
constexpr EscapeTable kEscape;

}  // namespace

// ---- Texts and numbers --------------------------------------------------------------------------

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  const char* run = text.data();
  const char* end = text.data() + text.size();
  for (const char* p = run; p < end; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    // Unescaped bytes stay in the pending run and are copied in one append when an escape or the
    // end is reached.
    if (!kEscape.needs[c]) continue;
    out.append(run, p);
    run = p + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case 0x08:
        out += "\\b";
        break;
      case 0x09:
        out += "\\t";
        break;
      case 0x0A:
        out += "\\n";
        break;
      case 0x0C:
        out += "\\f";
        break;
      case 0x0D:
        out += "\\r";
        break;
      default: {
        const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escaped, 6);
      }
    }
  }
  out.append(run, end);
  out.push_back('"');
}

void append_f64(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // Shortest round-trip digits in scientific form: [-]D[.DDD]e(+|-)XX.
  char buffer[40];
  // With scientific format and no precision, to_chars gives the shortest digits that read back to
  // the same double.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific);
  const char* p = buffer;
  const char* end = result.ptr;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  char digits[24];
  int count = 0;
  // Collects the significant digits without the point; a shortest double needs at most 17, so they
  // fit the array.
  for (; p < end && *p != 'e'; ++p)
    if (*p != '.') digits[count++] = *p;
  int exponent = 0;
  // from_chars does not accept a leading '+', so it is skipped; a '-' is parsed as part of the
  // number.
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);
  if (exponent >= -5 && exponent <= 15) {
    if (exponent >= 0) {
      const int whole = exponent + 1;
      // Example: 24.0 gives 2.4e+01, digits 24, exponent 1 and whole 2, so it writes 24 then .0;
      // 123.45 gives digits 12345, split after 3 as 123.45.
      if (count <= whole) {
        out.append(digits, count);
        out.append(static_cast<size_t>(whole - count), '0');
        out += ".0";
      } else {
        out.append(digits, whole);
        out.push_back('.');
        out.append(digits + whole, count - whole);
      }
    } else {
      // Example: 0.0001 gives 1e-04 and exponent -4, so it writes 0. then three zeros then 1.
      out += "0.";
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out.append(digits, count);
    }
    return;
  }
  out.push_back(digits[0]);
  if (count > 1) {
    out.push_back('.');
    out.append(digits + 1, count - 1);
  }
  out.push_back('e');
  out.push_back(exponent < 0 ? '-' : '+');
  // The exponent is written without leading zeros: 1e16 writes 1e+16 and 1.5e-7 writes 1.5e-7.
  out += std::to_string(exponent < 0 ? -exponent : exponent);
}

std::string f64_text(double d) {
  std::string out;
  append_f64(out, d);
  return out;
}

// ---- Sinks ----------------------------------------------------------------------------------------

Result<void> FdSink::write(std::string_view bytes) {
  // Loops because write may take fewer bytes than offered; on EINTR the same bytes are tried
  // again.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::error_code(errno, std::generic_category()).message());
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// ---- Writer ----------------------------------------------------------------------------------------

JsonWriter::JsonWriter(std::string& out, Layout layout) : out_(&out), layout_(layout) {}
JsonWriter::JsonWriter(ByteSink& sink, Layout layout) : sink_(&sink), layout_(layout) {}

void JsonWriter::put(std::string_view piece) {
  if (!ok_) return;
  if (out_) {
    out_->append(piece);
    return;
  }
  Result<void> written = sink_->write(piece);
  if (!written) fail(std::move(written.error()));
}

void JsonWriter::newline_indent() {
  // Called before a member or element of the innermost open container.
  const bool first = !has_items_.back();
  has_items_.back() = 1;
  if (layout_ == Layout::compact) {
    if (!first) put(",");
    return;
  }
  piece_.assign(first ? "\n" : ",\n");
  // Two spaces per open level; e.g. the second element at depth 2 gets a comma, a line break and
  // four spaces.
  piece_.append(2 * has_items_.size(), ' ');
  put(piece_);
}

void JsonWriter::before_value() {
  // A value right after its key stays on the key's line, with no comma.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_items_.empty()) newline_indent();
}

void JsonWriter::begin_object() {
  before_value();
  put("{");
  // The flag is pushed after the bracket is written, so the bracket itself is placed for the outer
  // level.
  has_items_.push_back(0);
}

void JsonWriter::begin_array() {
  before_value();
  put("[");
  has_items_.push_back(0);
}

void JsonWriter::end_object() {
  const bool had_items = has_items_.back();
  has_items_.pop_back();
  // An empty container closes on the same line, giving {} in both layouts; otherwise the closer
  // goes on its own line at the outer depth.
  if (layout_ == Layout::pretty && had_items) {
    piece_.assign("\n");
    piece_.append(2 * has_items_.size(), ' ');
    piece_.push_back('}');
    put(piece_);
  } else {
    put("}");
  }
}

void JsonWriter::end_array() {
  const bool had_items = has_items_.back();
  has_items_.pop_back();
  if (layout_ == Layout::pretty && had_items) {
    piece_.assign("\n");
    piece_.append(2 * has_items_.size(), ' ');
    piece_.push_back(']');
    put(piece_);
  } else {
    put("]");
  }
}

void JsonWriter::key(std::string_view name) {
  // A key is placed like an array element: the comma and indent of the current object come first.
  if (!has_items_.empty()) newline_indent();
  if (!ok_) return;
  // With a string target the text is built directly in the output; with a sink it goes through
  // piece_, so the key and colon reach the sink as one write.
  if (out_) {
    append_json_string(*out_, name);
    out_->append(layout_ == Layout::pretty ? ": " : ":");
  } else {
    piece_.clear();
    append_json_string(piece_, name);
    piece_.append(layout_ == Layout::pretty ? ": " : ":");
    put(piece_);
  }
  after_key_ = true;
}

void JsonWriter::null() {
  before_value();
  put("null");
}

void JsonWriter::boolean(bool b) {
  before_value();
  put(b ? "true" : "false");
}

void JsonWriter::unsigned_integer(uint64_t n) {
  before_value();
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
  put(std::string_view(buffer, static_cast<size_t>(result.ptr - buffer)));
}

void JsonWriter::signed_integer(int64_t n) {
  before_value();
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
  put(std::string_view(buffer, static_cast<size_t>(result.ptr - buffer)));
}

void JsonWriter::f64(double d) {
  before_value();
  // Checked here because the string branch below appends without going through put.
  if (!ok_) return;
  if (out_) {
    append_f64(*out_, d);
  } else {
    piece_.clear();
    append_f64(piece_, d);
    put(piece_);
  }
}

void JsonWriter::string(std::string_view text) {
  before_value();
  if (!ok_) return;
  if (out_) {
    append_json_string(*out_, text);
  } else {
    piece_.clear();
    append_json_string(piece_, text);
    put(piece_);
  }
}

void JsonWriter::path(const std::filesystem::path& p) {
  const std::string& native = p.native();
  // native() is the path's byte string; bytes that are not UTF-8 cannot be written as a JSON
  // string, so the writer fails instead.
  if (!is_utf8(native)) {
    fail(Error(std::string(kInvalidPathText)));
    return;
  }
  string(native);
}

void JsonWriter::value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null:
      null();
      break;
    case Value::Kind::boolean:
      boolean(v.as_bool());
      break;
    case Value::Kind::unsigned_integer:
      unsigned_integer(v.as_unsigned());
      break;
    case Value::Kind::negative_integer:
      signed_integer(v.as_negative());
      break;
    case Value::Kind::floating:
      f64(v.as_float());
      break;
    case Value::Kind::string:
      string(v.as_string());
      break;
    case Value::Kind::array:
      begin_array();
      // Recursion writes nested arrays and objects through the same calls, so commas and
      // indentation come out as they would from hand-made calls.
      for (const Value& element : v.as_array()) value(element);
      end_array();
      break;
    case Value::Kind::object:
      begin_object();
      for (const Member& m : v.as_object()) {
        key(m.key);
        value(m.value);
      }
      end_object();
      break;
  }
}

void JsonWriter::fail(Error error) {
  if (!ok_) return;
  ok_ = false;
  error_ = std::move(error);
}

Result<void> JsonWriter::finish() {
  if (ok_) return {};
  return std::unexpected(error_);
}

}  // namespace qv::json
