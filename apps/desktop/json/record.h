#pragma once
// Declarative record descriptions: each JSON record is described once (name, keys in declaration
// order with kind, presence and default, unknown-key policy) and read and written by the shared
// drivers below. The kind of a key follows from its member's C++ type (see codec.h).
//
// Worked example:
//
//   struct SceneInput {
//     std::string title;                              // required
//     uint32_t durationSeconds = 0;                   // required
//     CameraMotion motion = CameraMotion::push_in;    // absent -> push_in; null fails
//     std::optional<std::string> note;                // absent or null -> none; written as null
//     std::optional<AutomaticRetiming> retiming;      // absent or null -> none; left out when none
//     bool cached = false;                            // absent -> false
//
//     static constexpr auto json_record() {
//       using R = SceneInput;
//       namespace j = qv::json;
//       return j::record<R>("SceneInput", j::UnknownKeys::refuse,
//                           j::required("title", &R::title),
//                           j::required("durationSeconds", &R::durationSeconds),
//                           j::defaulted("motion", &R::motion, CameraMotion::push_in),
//                           j::optional("note", &R::note),
//                           j::optional("retiming", &R::retiming).omitted_when_none(),
//                           j::defaulted("cached", &R::cached));
//     }
//   };
//
//   auto scene = qv::json::read_from_json_text<SceneInput>(bytes);      // stored record, positions
//   auto args  = qv::json::from_value<SceneInput>(tree);                // command argument, no position
//   auto text  = qv::json::to_json_text(scene_value);                   // compact, keys in this order
//   qv::json::write_json(file_sink, scene_value);                        // same bytes, piece by piece
//   std::vector<SceneInput> list = ...; qv::json::to_json_text(list);   // lists of records work too
//
// Presence rules (object form / array form / null):
//   required(key, &R::m)         absent: "missing field `key`"; array ends first: "invalid length";
//                                null: read by the member's kind (fails unless it is a Value or
//                                an optional).
//   optional(key, &R::m)         m is std::optional<K>. absent or null: none; the array form still
//                                needs the element (null standing for none).
//   defaulted(key, &R::m [, d])  absent or the array ended: d (M{} when not given); null: read by
//                                the kind, so it fails unless m is an optional.
// Unknown keys: UnknownKeys::refuse ("unknown field `{}`, expected {}") or UnknownKeys::skip.
// A member whose kind needs special handling can name its own codec: required<MyCodec>("k", &R::m).
// Records may nest (a member of a described record type) and hold at most 64 keys.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "apps/desktop/json/codec.h"

namespace qv::json {

enum class UnknownKeys : uint8_t { refuse, skip };
enum class Presence : uint8_t { required, optional, defaulted };

namespace detail {
struct NoDefault {};
struct ValueInitDefault {};
template <class M>
struct is_std_optional : std::false_type {};
template <class K>
struct is_std_optional<std::optional<K>> : std::true_type {};
template <class C, class M>
using codec_or_default = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;
}  // namespace detail

template <class T, class M, class C, class D>
struct Field {
  using record_type = T;
  using member_type = M;
  using codec = C;
  static constexpr bool has_default = !std::is_same_v<D, detail::NoDefault>;

  std::string_view key;
  M T::*member;
  Presence presence;
  D default_value;
  bool omit_when_none = false;

  // The writer leaves the key out (no null) when the optional member is none.
  constexpr Field omitted_when_none() const {
    static_assert(detail::is_std_optional<M>::value, "only an optional member can be left out");
    Field f = *this;
    f.omit_when_none = true;
    return f;
  }
  void assign_default(T& out) const {
    if constexpr (std::is_same_v<D, detail::ValueInitDefault>) out.*member = M{};
    else if constexpr (has_default) out.*member = M(default_value);
  }
};

template <class C = void, class T, class M>
constexpr auto required(std::string_view key, M T::*member) {
  return Field<T, M, detail::codec_or_default<C, M>, detail::NoDefault>{key, member,
                                                                        Presence::required, {}};
}
template <class C = void, class T, class M>
constexpr auto optional(std::string_view key, M T::*member) {
  static_assert(detail::is_std_optional<M>::value, "an optional key needs a std::optional member");
  return Field<T, M, detail::codec_or_default<C, M>, detail::NoDefault>{key, member,
                                                                        Presence::optional, {}};
}
template <class C = void, class T, class M>
constexpr auto defaulted(std::string_view key, M T::*member) {
  return Field<T, M, detail::codec_or_default<C, M>, detail::ValueInitDefault>{
      key, member, Presence::defaulted, {}};
}
template <class C = void, class T, class M, class D>
constexpr auto defaulted(std::string_view key, M T::*member, D value) {
  return Field<T, M, detail::codec_or_default<C, M>, D>{key, member, Presence::defaulted, value};
}

template <class T, class... F>
struct RecordDescription {
  static constexpr size_t size = sizeof...(F);
  static_assert(size <= 64, "a record holds at most 64 keys");
  static_assert((std::is_same_v<typename F::record_type, T> && ...),
                "every key must be a member of the described record");

  std::string_view name;
  UnknownKeys unknown;
  std::tuple<F...> fields;
  std::array<std::string_view, sizeof...(F)> keys;

  constexpr int find(std::string_view key) const {
    for (size_t i = 0; i < size; ++i)
      if (keys[i].size() == key.size() && keys[i] == key) return static_cast<int>(i);
    return -1;
  }
};

template <class T, class... F>
constexpr RecordDescription<T, F...> record(std::string_view name, UnknownKeys unknown,
                                            F... fields) {
  return RecordDescription<T, F...>{name, unknown, std::tuple<F...>(fields...), {fields.key...}};
}

template <class T>
concept DescribedRecord = requires { T::json_record(); };

template <DescribedRecord T>
const auto& description_of() {
  static const auto description = T::json_record();
  return description;
}

namespace detail {
// "struct X", "struct X with N elements" / "with 1 element", and the record failure texts.
std::string struct_expectation(std::string_view name);
std::string length_text(std::string_view name, size_t key_count);
std::string unknown_field_text(std::string_view key, std::span<const std::string_view> keys);
std::string duplicate_field_text(std::string_view key);
std::string missing_field_text(std::string_view key);
std::string invalid_length_text(size_t length, std::string_view expected);

template <class Desc, class Fn, size_t... I>
bool with_field(const Desc& d, size_t index, Fn&& fn, std::index_sequence<I...>) {
  bool result = false;
  (void)((index == I ? (result = fn(std::get<I>(d.fields)), true) : false) || ...);
  return result;
}

// Fills the keys that were not seen: optional -> none, defaulted -> default. Returns the index of
// the first required key not seen, or the key count when there is none.
template <class T, class Desc, size_t... I>
size_t settle_absent(const Desc& d, uint64_t seen, T& out, std::index_sequence<I...>) {
  size_t missing = Desc::size;
  [[maybe_unused]] auto one = [&](const auto& f, size_t index) {
    if (seen & (uint64_t{1} << index)) return;
    switch (f.presence) {
      case Presence::required:
        if (missing == Desc::size) missing = index;
        break;
      case Presence::optional:
        if constexpr (is_std_optional<typename std::remove_cvref_t<decltype(f)>::member_type>::value)
          (out.*f.member).reset();
        break;
      case Presence::defaulted:
        f.assign_default(out);
        break;
    }
  };
  (one(std::get<I>(d.fields), I), ...);
  return missing;
}
}  // namespace detail

// Stored-record driver: reads one T at the reader's position, in object or array form.
template <DescribedRecord T>
bool read_record_text(JsonTextReader& r, T& out) {
  const auto& d = description_of<T>();
  using Desc = std::remove_cvref_t<decltype(d)>;
  constexpr size_t N = Desc::size;
  constexpr auto seq = std::make_index_sequence<N>{};

  const int c = r.peek();
  if (c == JsonTextReader::kEnd) return r.fail_next("EOF while parsing a value");
  if (c == '{') {
    if (!r.enter()) return false;
    uint64_t seen = 0;
    bool first = true;
    std::string_view key;
    for (;;) {
      const JsonTextReader::Step step = r.next_key(first, key);
      if (step == JsonTextReader::Step::failed) return false;
      if (step == JsonTextReader::Step::end) break;
      const int index = d.find(key);
      if (index < 0) {
        if (d.unknown == UnknownKeys::refuse)
          return r.fail_record('}', detail::unknown_field_text(key, d.keys));
        if (!r.read_colon() || !r.skip_value()) return false;
        continue;
      }
      const uint64_t bit = uint64_t{1} << index;
      if (seen & bit) return r.fail_record('}', detail::duplicate_field_text(key));
      seen |= bit;
      if (!r.read_colon()) return false;
      const bool ok = detail::with_field(
          d, static_cast<size_t>(index),
          [&](const auto& f) {
            using F = std::remove_cvref_t<decltype(f)>;
            return F::codec::read_text(r, out.*f.member);
          },
          seq);
      if (!ok) return false;
    }
    const size_t missing = detail::settle_absent(d, seen, out, seq);
    if (missing != N) return r.fail_record('}', detail::missing_field_text(d.keys[missing]));
    r.close('}');
    return true;
  }
  if (c == '[') {
    if (!r.enter()) return false;
    bool first = true;
    bool ended = false;
    size_t short_at = N;
    [[maybe_unused]] auto one = [&](const auto& f, size_t index) -> bool {
      using F = std::remove_cvref_t<decltype(f)>;
      if (!ended) {
        const JsonTextReader::Step step = r.next_element(first);
        if (step == JsonTextReader::Step::failed) return false;
        if (step == JsonTextReader::Step::end) ended = true;
      }
      if (ended) {
        if constexpr (F::has_default) {
          f.assign_default(out);
          return true;
        } else {
          short_at = index;
          return false;
        }
      }
      return F::codec::read_text(r, out.*f.member);
    };
    const bool ok = [&]<size_t... I>(std::index_sequence<I...>) {
      return (one(std::get<I>(d.fields), I) && ...);
    }(seq);
    if (!ok) {
      if (short_at == N) return false;
      return r.fail_record(']',
                           detail::invalid_length_text(short_at, detail::length_text(d.name, N)));
    }
    if (ended) {
      r.close(']');
      return true;
    }
    return r.finish_array_form();
  }
  return r.fail_invalid_type(detail::struct_expectation(d.name));
}

// Argument driver: reads one T from a value tree (object keys in ascending order; no position).
template <DescribedRecord T>
bool read_record_value(const Value& v, T& out, std::string& failure) {
  const auto& d = description_of<T>();
  using Desc = std::remove_cvref_t<decltype(d)>;
  constexpr size_t N = Desc::size;
  constexpr auto seq = std::make_index_sequence<N>{};

  if (v.is_object()) {
    uint64_t seen = 0;
    for (const Member& m : v.as_object()) {
      const int index = d.find(m.key);
      if (index < 0) {
        if (d.unknown == UnknownKeys::refuse) {
          failure = detail::unknown_field_text(m.key, d.keys);
          return false;
        }
        continue;
      }
      seen |= uint64_t{1} << index;
      const bool ok = detail::with_field(
          d, static_cast<size_t>(index),
          [&](const auto& f) {
            using F = std::remove_cvref_t<decltype(f)>;
            return F::codec::read_value(m.value, out.*f.member, failure);
          },
          seq);
      if (!ok) return false;
    }
    const size_t missing = detail::settle_absent(d, seen, out, seq);
    if (missing != N) {
      failure = detail::missing_field_text(d.keys[missing]);
      return false;
    }
    return true;
  }
  if (v.is_array()) {
    const Array& elements = v.as_array();
    size_t short_at = N;
    [[maybe_unused]] auto one = [&](const auto& f, size_t index) -> bool {
      using F = std::remove_cvref_t<decltype(f)>;
      if (index >= elements.size()) {
        if constexpr (F::has_default) {
          f.assign_default(out);
          return true;
        } else {
          short_at = index;
          return false;
        }
      }
      return F::codec::read_value(elements[index], out.*f.member, failure);
    };
    const bool ok = [&]<size_t... I>(std::index_sequence<I...>) {
      return (one(std::get<I>(d.fields), I) && ...);
    }(seq);
    if (!ok) {
      if (short_at != N)
        failure = detail::invalid_length_text(short_at, detail::length_text(d.name, N));
      return false;
    }
    if (elements.size() > N) {
      failure = detail::invalid_length_text(elements.size(), "fewer elements in array");
      return false;
    }
    return true;
  }
  failure = invalid_type_text(describe(v), detail::struct_expectation(d.name));
  return false;
}

// The one record writer: an object with every key in declaration order (optional none as null,
// unless the key is marked omitted_when_none()).
template <DescribedRecord T>
void write_record(JsonWriter& w, const T& value) {
  const auto& d = description_of<T>();
  w.begin_object();
  std::apply(
      [&](const auto&... f) {
        [[maybe_unused]] auto one = [&](const auto& field) {
          using F = std::remove_cvref_t<decltype(field)>;
          if constexpr (detail::is_std_optional<typename F::member_type>::value) {
            if (field.omit_when_none && !(value.*field.member)) return;
          }
          w.key(field.key);
          F::codec::write(w, value.*field.member);
        };
        (one(f), ...);
      },
      d.fields);
  w.end_object();
}

template <DescribedRecord T>
struct Codec<T> {
  static bool read_text(JsonTextReader& r, T& out) { return read_record_text(r, out); }
  static bool read_value(const Value& v, T& out, std::string& failure) {
    return read_record_value(v, out, failure);
  }
  static void write(JsonWriter& w, const T& value) { write_record(w, value); }
};

}  // namespace qv::json
