#pragma once
// The value tree: one already parsed JSON value. An object holds each key once, its members in
// ascending byte order of the keys' UTF-8; a number keeps the form it was read in (non-negative
// integer, negative integer or 64-bit float). Plain value type: copies are deep, no sharing.
#include <cstdint>
#include <concepts>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv::json {

class Value;
struct Member;

using Array = std::vector<Value>;

// Members sorted by key bytes, each key once. Inserting a key that is present replaces its value
// (the last value wins, as when a text repeats a key).
class Object {
 public:
  using const_iterator = std::vector<Member>::const_iterator;

  Object() = default;
  Object(std::initializer_list<Member> members);
  // Builds from members in any order; for a repeated key the last one wins.
  static Object from_members(std::vector<Member> members);

  size_t size() const;
  bool empty() const;
  const_iterator begin() const;
  const_iterator end() const;
  const Member& operator[](size_t index) const;

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // Inserts in key order or replaces the present value; returns the stored value.
  Value& set(std::string key, Value value);
  bool erase(std::string_view key);

  bool operator==(const Object& other) const;

 private:
  std::vector<Member> members_;
};

class Value {
 public:
  enum class Kind : uint8_t {
    null,
    boolean,
    unsigned_integer,  // 0 .. 18446744073709551615
    negative_integer,  // -9223372036854775808 .. -1
    floating,          // 64-bit float (written with a point or exponent, or too large for the integers)
    string,
    array,
    object,
  };

  Value() noexcept;
  Value(std::nullptr_t) noexcept;
  Value(bool b);
  // An integer takes the unsigned form when >= 0, the negative form otherwise.
  template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
  Value(I n);
  Value(double d);
  Value(std::string s);
  Value(std::string_view s);
  Value(const char* s);
  Value(Array a);
  Value(Object o);
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::null; }
  bool is_bool() const { return kind() == Kind::boolean; }
  bool is_number() const { return kind() >= Kind::unsigned_integer && kind() <= Kind::floating; }
  bool is_string() const { return kind() == Kind::string; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_object() const { return kind() == Kind::object; }

  // Accessors for the value's own kind; asking for another kind is a programming error.
  bool as_bool() const { return std::get<bool>(v_); }
  uint64_t as_unsigned() const { return std::get<uint64_t>(v_); }
  int64_t as_negative() const { return std::get<int64_t>(v_); }
  double as_float() const { return std::get<double>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // Any number as a float (integers converted); 0.0 for a non-number.
  double number_as_float() const;
  // The member `key` of an object; nullptr when absent or when this is not an object.
  const Value* find(std::string_view key) const;

  bool operator==(const Value& other) const;

 private:
  std::variant<std::monostate, bool, uint64_t, int64_t, double, std::string, Array, Object> v_;
};

struct Member {
  std::string key;
  Value value;
  bool operator==(const Member& other) const = default;
};

// Defined here, where Member is complete.
inline size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline Object::const_iterator Object::begin() const { return members_.begin(); }
inline Object::const_iterator Object::end() const { return members_.end(); }

inline Value::Value() noexcept = default;
inline Value::Value(std::nullptr_t) noexcept {}
inline Value::Value(bool b) : v_(b) {}
template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>)
Value::Value(I n) {
  if constexpr (std::is_signed_v<I>) {
    if (n < 0) {
      v_.template emplace<int64_t>(static_cast<int64_t>(n));
      return;
    }
  }
  v_.template emplace<uint64_t>(static_cast<uint64_t>(n));
}
inline Value::Value(double d) : v_(d) {}
inline Value::Value(std::string s) : v_(std::move(s)) {}
inline Value::Value(std::string_view s) : v_(std::string(s)) {}
inline Value::Value(const char* s) : v_(std::string(s)) {}
inline Value::Value(const Value&) = default;
inline Value::Value(Value&&) noexcept = default;
inline Value& Value::operator=(const Value&) = default;
inline Value& Value::operator=(Value&&) noexcept = default;
inline Value::~Value() = default;

}  // namespace qv::json
