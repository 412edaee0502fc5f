/*
 * Builds the failure texts that the JSON codecs report, and defines the codec readers that codec.h
 * only declares: the enumeration readers for text and for value trees, and the value-tree readers
 * for strings, unsigned and signed integers, floats, paths and booleans. describe() turns a value
 * into the phrase used inside the "invalid type" and "invalid value" texts. name_list() writes the
 * accepted names for the unknown variant and unknown field texts. Text readers record a failure on
 * the JsonTextReader, while value readers put the text in `failure` and return false.
 */
#include "apps/desktop/json/codec.h"

#include <string>

#include "apps/desktop/json/record.h"

namespace qv::json {

// ---- Descriptions ----------------------------------------------------------------------------------

std::string describe_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "string \"";
  // The 9 reserved bytes are the 8 of the prefix plus the closing quote; escapes can still make
  // the string grow past this.
  out.reserve(text.size() + 9);
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >> 4) out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
          out.push_back('}');
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string describe_float(double d) { return "floating point `" + f64_text(d) + "`"; }

std::string describe(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null:
      return "null";
    case Value::Kind::boolean:
      return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::unsigned_integer:
      return "integer `" + std::to_string(v.as_unsigned()) + "`";
    case Value::Kind::negative_integer:
      return "integer `" + std::to_string(v.as_negative()) + "`";
    case Value::Kind::floating:
      return describe_float(v.as_float());
    case Value::Kind::string:
      return describe_string(v.as_string());
    case Value::Kind::array:
      return "sequence";
    case Value::Kind::object:
      return "map";
  }
  // Reached only if kind() returns a value outside the enumerators listed above.
  return "null";
}

std::string invalid_type_text(std::string_view description, std::string_view expected) {
  std::string out = "invalid type: ";
  out += description;
  out += ", expected ";
  out += expected;
  return out;
}

std::string invalid_value_text(std::string_view description, std::string_view expected) {
  std::string out = "invalid value: ";
  out += description;
  out += ", expected ";
  out += expected;
  return out;
}

// An empty list gives an empty string. One name gives "`a`", two give "`a` or `b`", and three or
// more give "one of `a`, `b`, `c`".
std::string name_list(std::span<const std::string_view> names) {
  std::string out;
  auto quoted = [&](std::string_view name) {
    out.push_back('`');
    out += name;
    out.push_back('`');
  };
  if (names.size() == 1) {
    quoted(names[0]);
  } else if (names.size() == 2) {
    quoted(names[0]);
    out += " or ";
    quoted(names[1]);
  } else if (!names.empty()) {
    out = "one of ";
    for (size_t i = 0; i < names.size(); ++i) {
      if (i) out += ", ";
      quoted(names[i]);
    }
  }
  return out;
}

namespace {
std::string unknown_variant_text(std::string_view text, std::span<const std::string_view> names) {
  std::string out = "unknown variant `";
  out += text;
  // With no names the text is "unknown variant `x`, there are no variants", and name_list adds
  // nothing after it.
  out += names.empty() ? "`, there are no variants" : "`, expected ";
  out += name_list(names);
  return out;
}
// Linear search that takes the first match; `index` is left untouched on a miss.
bool find_name(std::span<const std::string_view> names, std::string_view text, size_t& index) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) {
      index = i;
      return true;
    }
  }
  return false;
}
}  // namespace

// ---- Enumerations ------------------------------------------------------------------------------------

bool read_enum_text(JsonTextReader& r, std::span<const std::string_view> names, size_t& index) {
  const int c = r.peek();
  if (c == JsonTextReader::kEnd) return r.fail_next("EOF while parsing a value");
  if (c != '"' && c != '{') return r.fail_next("expected value");
  // In the object form the key is checked against the names before the colon is read, so an
  // unknown key fails before its value is looked at.
  const bool object_form = c == '{';
  if (object_form) {
    if (!r.enter()) return false;
    const int k = r.peek();
    if (k == JsonTextReader::kEnd) return r.fail_next("EOF while parsing a value");
    if (k != '"') return r.fail_next("expected value");
  }
  std::string_view text;
  if (!r.read_text_view(text)) return false;
  if (!find_name(names, text, index)) return r.fail_here(unknown_variant_text(text, names));
  if (!object_form) return true;
  if (!r.read_colon()) return false;
  const int v = r.peek();
  if (v == JsonTextReader::kEnd) return r.fail_next("EOF while parsing a value");
  // Any value that does not start with 'n' fails as "unit". Something like `nul` reaches
  // read_null_or_not and fails there.
  if (v != 'n') return r.fail_invalid_type("unit");
  bool is_null = false;
  if (!r.read_null_or_not(is_null)) return false;
  // Only a closing brace may follow the null, so {"pear":null,"x":1} fails with "expected value"
  // at the comma.
  const int end = r.peek();
  if (end == '}') {
    r.close('}');
    return true;
  }
  if (end == JsonTextReader::kEnd) return r.fail_next("EOF while parsing an object");
  return r.fail_next("expected value");
}

bool read_enum_value(const Value& v, std::span<const std::string_view> names, size_t& index,
                     std::string& failure) {
  if (v.is_string()) {
    if (find_name(names, v.as_string(), index)) return true;
    failure = unknown_variant_text(v.as_string(), names);
    return false;
  }
  if (v.is_object()) {
    const Object& object = v.as_object();
    // Both {} and a two-member map give "invalid value: map, expected map with a single key".
    if (object.size() != 1) {
      failure = invalid_value_text("map", "map with a single key");
      return false;
    }
    const Member& member = object[0];
    if (!find_name(names, member.key, index)) {
      failure = unknown_variant_text(member.key, names);
      return false;
    }
    if (!member.value.is_null()) {
      failure = invalid_type_text(describe(member.value), "unit");
      return false;
    }
    return true;
  }
  // Any other kind is a type failure, e.g. "invalid type: integer `3`, expected string or map".
  failure = invalid_type_text(describe(v), "string or map");
  return false;
}

// ---- Plain kinds from a value tree --------------------------------------------------------------------

bool read_text_value(const Value& v, std::string& out, std::string_view expected,
                     std::string& failure) {
  if (!v.is_string()) {
    failure = invalid_type_text(describe(v), expected);
    return false;
  }
  out = v.as_string();
  return true;
}

// `max` and `expected` come from UnsignedCodec, e.g. 0xFF with "u8".
bool read_unsigned_value(const Value& v, uint64_t max, std::string_view expected, uint64_t& out,
                         std::string& failure) {
  switch (v.kind()) {
    case Value::Kind::unsigned_integer:
      if (v.as_unsigned() <= max) {
        out = v.as_unsigned();
        return true;
      }
      // An unsigned value above `max` falls through so that it reports like a negative one: 300
      // against 0xFF gives "invalid value: integer `300`, expected u8". Floats, strings and the
      // other kinds get "invalid type".
      [[fallthrough]];
    case Value::Kind::negative_integer:
      failure = invalid_value_text(describe(v), expected);
      return false;
    default:
      failure = invalid_type_text(describe(v), expected);
      return false;
  }
}

bool Codec<std::filesystem::path>::read_text(JsonTextReader& r, std::filesystem::path& out) {
  std::string_view text;
  if (!r.read_text_view(text, "path string")) return false;
  // Copies the view into an owned std::string before building the path.
  out = std::filesystem::path(std::string(text));
  return true;
}

bool Codec<std::filesystem::path>::read_value(const Value& v, std::filesystem::path& out,
                                              std::string& failure) {
  if (!v.is_string()) {
    failure = invalid_type_text(describe(v), "path string");
    return false;
  }
  out = std::filesystem::path(v.as_string());
  return true;
}

bool Codec<bool>::read_value(const Value& v, bool& out, std::string& failure) {
  if (!v.is_bool()) {
    failure = invalid_type_text(describe(v), "a boolean");
    return false;
  }
  out = v.as_bool();
  return true;
}

bool Codec<int64_t>::read_value(const Value& v, int64_t& out, std::string& failure) {
  switch (v.kind()) {
    case Value::Kind::unsigned_integer:
      // Only unsigned values up to 9223372036854775807 fit. 9223372036854775808 gives "invalid
      // value: integer `9223372036854775808`, expected i64".
      if (v.as_unsigned() <= static_cast<uint64_t>(INT64_MAX)) {
        out = static_cast<int64_t>(v.as_unsigned());
        return true;
      }
      failure = invalid_value_text(describe(v), "i64");
      return false;
    case Value::Kind::negative_integer:
      // A negative integer is already held as a signed value, so it is taken as it is.
      out = v.as_negative();
      return true;
    default:
      failure = invalid_type_text(describe(v), "i64");
      return false;
  }
}

bool Codec<double>::read_value(const Value& v, double& out, std::string& failure) {
  // Accepts every number kind through number_as_float, so integer 5 reads as 5.0.
  if (!v.is_number()) {
    failure = invalid_type_text(describe(v), "f64");
    return false;
  }
  out = v.number_as_float();
  return true;
}

// ---- Record failure texts ---------------------------------------------------------------------------

namespace detail {

std::string struct_expectation(std::string_view name) {
  std::string out = "struct ";
  out += name;
  return out;
}

// With 1 the text is "struct Envelope with 1 element"; with any other count it ends in "elements".
std::string length_text(std::string_view name, size_t key_count) {
  std::string out = "struct ";
  out += name;
  out += " with ";
  out += std::to_string(key_count);
  out += key_count == 1 ? " element" : " elements";
  return out;
}

// Built the same way as the unknown variant text, with "there are no fields" when `keys` is empty.
std::string unknown_field_text(std::string_view key, std::span<const std::string_view> keys) {
  std::string out = "unknown field `";
  out += key;
  out += keys.empty() ? "`, there are no fields" : "`, expected ";
  out += name_list(keys);
  return out;
}

std::string duplicate_field_text(std::string_view key) {
  std::string out = "duplicate field `";
  out += key;
  out += '`';
  return out;
}

std::string missing_field_text(std::string_view key) {
  std::string out = "missing field `";
  out += key;
  out += '`';
  return out;
}

// Example: length 3 and expected "struct Section with 2 elements" give "invalid length 3, expected
// struct Section with 2 elements".
std::string invalid_length_text(size_t length, std::string_view expected) {
  std::string out = "invalid length ";
  out += std::to_string(length);
  out += ", expected ";
  out += expected;
  return out;
}

}  // namespace detail

}  // namespace qv::json
