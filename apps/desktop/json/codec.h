#pragma once
// Codecs: how one C++ type is read from JSON text, read from a value tree and written.
//
//   template <> struct qv::json::Codec<M> {
//     static bool read_text(JsonTextReader&, M& out);                       // failure recorded on the reader
//     static bool read_value(const Value&, M& out, std::string& failure);   // failure text, no position
//     static void write(JsonWriter&, const M&);
//   };
//
// Provided: std::string ("a string"), std::filesystem::path ("path string"), bool ("a boolean"),
// uint8_t/uint32_t/uint64_t ("u8", "u32", "u64"), int64_t ("i64"), double ("f64"),
// std::vector<K> ("a sequence"), std::optional<K> (null is none), Value (any JSON value),
// enumerations with wire names (below) and described records (record.h).
//
// Enumerations: declare the wire names next to the enum, in value order, found by ADL:
//
//   enum class Fruit : uint8_t { apple, pear };
//   constexpr std::span<const std::string_view> json_wire_names(Fruit) {
//     static constexpr std::string_view names[] = {"apple", "pear"};
//     return names;
//   }
//
// Text: a string holding a wire name, or a one-member object {"pear":null}; anything else fails
// with "expected value". Value tree: the same, with "string or map", "unit" and
// "map with a single key" failures. Written as the wire name.
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "apps/desktop/json/reader.h"
#include "apps/desktop/json/value.h"
#include "apps/desktop/json/writer.h"

namespace qv::json {

template <class M>
struct Codec;

template <class M>
concept HasCodec = requires(JsonTextReader& r, const Value& v, M& m, const M& cm, std::string& f,
                            JsonWriter& w) {
  { Codec<M>::read_text(r, m) } -> std::same_as<bool>;
  { Codec<M>::read_value(v, m, f) } -> std::same_as<bool>;
  Codec<M>::write(w, cm);
};

// ---- Failure texts shared by the readers ----------------------------------------------------
// "null", "boolean `true`", "integer `5`", "floating point `2.5`", "string \"a\"", "sequence", "map".
std::string describe(const Value& v);
std::string describe_string(std::string_view text);
std::string describe_float(double d);
// "invalid type: {description}, expected {expected}"
std::string invalid_type_text(std::string_view description, std::string_view expected);
// "invalid value: {description}, expected {expected}"
std::string invalid_value_text(std::string_view description, std::string_view expected);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"
std::string name_list(std::span<const std::string_view> names);

// ---- Enumerations ----------------------------------------------------------------------------
template <class E>
concept WireEnum = std::is_enum_v<E> && requires(E e) {
  { json_wire_names(e) } -> std::convertible_to<std::span<const std::string_view>>;
};

template <WireEnum E>
std::string_view wire_name(E e) {
  std::span<const std::string_view> names = json_wire_names(E{});
  return names[static_cast<size_t>(e)];
}
template <WireEnum E>
std::optional<E> from_wire_name(std::string_view text) {
  std::span<const std::string_view> names = json_wire_names(E{});
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == text) return static_cast<E>(i);
  return std::nullopt;
}

// Untyped steps behind the enumeration codecs; `index` is the wire name's position.
bool read_enum_text(JsonTextReader& r, std::span<const std::string_view> names, size_t& index);
bool read_enum_value(const Value& v, std::span<const std::string_view> names, size_t& index,
                     std::string& failure);

template <WireEnum E>
struct Codec<E> {
  static bool read_text(JsonTextReader& r, E& out) {
    size_t index = 0;
    if (!read_enum_text(r, json_wire_names(E{}), index)) return false;
    out = static_cast<E>(index);
    return true;
  }
  static bool read_value(const Value& v, E& out, std::string& failure) {
    size_t index = 0;
    if (!read_enum_value(v, json_wire_names(E{}), index, failure)) return false;
    out = static_cast<E>(index);
    return true;
  }
  static void write(JsonWriter& w, E e) { w.string(wire_name(e)); }
};

// ---- Plain kinds -----------------------------------------------------------------------------
bool read_text_value(const Value& v, std::string& out, std::string_view expected,
                     std::string& failure);
bool read_unsigned_value(const Value& v, uint64_t max, std::string_view expected, uint64_t& out,
                         std::string& failure);

template <>
struct Codec<std::string> {
  static bool read_text(JsonTextReader& r, std::string& out) { return r.read_text(out); }
  static bool read_value(const Value& v, std::string& out, std::string& failure) {
    return read_text_value(v, out, "a string", failure);
  }
  static void write(JsonWriter& w, const std::string& s) { w.string(s); }
};

template <>
struct Codec<std::filesystem::path> {
  static bool read_text(JsonTextReader& r, std::filesystem::path& out);
  static bool read_value(const Value& v, std::filesystem::path& out, std::string& failure);
  static void write(JsonWriter& w, const std::filesystem::path& p) { w.path(p); }
};

template <>
struct Codec<bool> {
  static bool read_text(JsonTextReader& r, bool& out) { return r.read_bool(out); }
  static bool read_value(const Value& v, bool& out, std::string& failure);
  static void write(JsonWriter& w, bool b) { w.boolean(b); }
};

namespace detail {
template <class U, uint64_t Max>
struct UnsignedCodec {
  static constexpr std::string_view expected() {
    if constexpr (Max == 0xFF) return "u8";
    else if constexpr (Max == 0xFFFFFFFFu) return "u32";
    else return "u64";
  }
  static bool read_text(JsonTextReader& r, U& out) {
    uint64_t n = 0;
    if (!r.read_unsigned(n, Max, expected())) return false;
    out = static_cast<U>(n);
    return true;
  }
  static bool read_value(const Value& v, U& out, std::string& failure) {
    uint64_t n = 0;
    if (!read_unsigned_value(v, Max, expected(), n, failure)) return false;
    out = static_cast<U>(n);
    return true;
  }
  static void write(JsonWriter& w, U n) { w.unsigned_integer(n); }
};
}  // namespace detail

template <>
struct Codec<uint8_t> : detail::UnsignedCodec<uint8_t, 0xFF> {};
template <>
struct Codec<uint32_t> : detail::UnsignedCodec<uint32_t, 0xFFFFFFFFu> {};
template <>
struct Codec<uint64_t> : detail::UnsignedCodec<uint64_t, UINT64_MAX> {};

template <>
struct Codec<int64_t> {
  static bool read_text(JsonTextReader& r, int64_t& out) { return r.read_i64(out); }
  static bool read_value(const Value& v, int64_t& out, std::string& failure);
  static void write(JsonWriter& w, int64_t n) { w.signed_integer(n); }
};

template <>
struct Codec<double> {
  static bool read_text(JsonTextReader& r, double& out) { return r.read_f64(out); }
  static bool read_value(const Value& v, double& out, std::string& failure);
  static void write(JsonWriter& w, double d) { w.f64(d); }
};

// Any JSON value, held as a value tree.
template <>
struct Codec<Value> {
  static bool read_text(JsonTextReader& r, Value& out) { return r.read_value(out); }
  static bool read_value(const Value& v, Value& out, std::string&) {
    out = v;
    return true;
  }
  static void write(JsonWriter& w, const Value& v) { w.value(v); }
};

// ---- Lists and optionals -----------------------------------------------------------------------
template <class K>
struct Codec<std::vector<K>> {
  static bool read_text(JsonTextReader& r, std::vector<K>& out) {
    const int c = r.peek();
    if (c == JsonTextReader::kEnd) return r.fail_next("EOF while parsing a value");
    if (c != '[') return r.fail_invalid_type("a sequence");
    if (!r.enter()) return false;
    out.clear();
    bool first = true;
    for (;;) {
      const JsonTextReader::Step step = r.next_element(first);
      if (step == JsonTextReader::Step::failed) return false;
      if (step == JsonTextReader::Step::end) break;
      out.emplace_back();
      if (!Codec<K>::read_text(r, out.back())) return false;
    }
    r.close(']');
    return true;
  }
  static bool read_value(const Value& v, std::vector<K>& out, std::string& failure) {
    if (!v.is_array()) {
      failure = invalid_type_text(describe(v), "a sequence");
      return false;
    }
    const Array& array = v.as_array();
    out.clear();
    out.reserve(array.size());
    for (const Value& element : array) {
      out.emplace_back();
      if (!Codec<K>::read_value(element, out.back(), failure)) return false;
    }
    return true;
  }
  static void write(JsonWriter& w, const std::vector<K>& list) {
    w.begin_array();
    for (const K& element : list) Codec<K>::write(w, element);
    w.end_array();
  }
};

template <class K>
struct Codec<std::optional<K>> {
  static bool read_text(JsonTextReader& r, std::optional<K>& out) {
    bool is_null = false;
    if (!r.read_null_or_not(is_null)) return false;
    if (is_null) {
      out.reset();
      return true;
    }
    out.emplace();
    return Codec<K>::read_text(r, *out);
  }
  static bool read_value(const Value& v, std::optional<K>& out, std::string& failure) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    out.emplace();
    return Codec<K>::read_value(v, *out, failure);
  }
  static void write(JsonWriter& w, const std::optional<K>& value) {
    if (value) Codec<K>::write(w, *value);
    else w.null();
  }
};

}  // namespace qv::json
