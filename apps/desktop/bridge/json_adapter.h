#pragma once
// What the bridge uses of the JSON layer, in one place: the value tree, the record descriptions and
// drivers, the enumerations, and the argument-reading result.
#include <expected>
#include <string>
#include <string_view>

#include "apps/desktop/json/enums.h"
#include "apps/desktop/json/json.h"

namespace qv::bridge {

// An argument record's reader gives the record or one failure text (no position).
template <typename T>
using ArgResult = std::expected<T, std::string>;

// Reads a described argument record from the value tree under the argument's key.
template <json::DescribedRecord T>
ArgResult<T> read_argument(const json::Value& value) {
  json::ReadResult<T> read = json::from_value<T>(value);
  if (!read) return std::unexpected(std::move(read.error().message));
  return std::move(*read);
}

inline const json::Value* object_member(const json::Value& payload, std::string_view key) {
  return payload.find(key);
}
inline bool is_null(const json::Value& value) { return value.is_null(); }
inline const std::string* string_of(const json::Value& value) {
  return value.is_string() ? &value.as_string() : nullptr;
}
// "invalid type: {description of value}, expected {expected}"
inline std::string invalid_type_text(const json::Value& value, std::string_view expected) {
  return json::invalid_type_text(json::describe(value), expected);
}

}  // namespace qv::bridge
