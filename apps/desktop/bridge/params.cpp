/*
 * Reads single page parameters for the runners. find_param locates the value under a key, and the
 * typed readers check that it is a JSON string. Every failure is wrapped by invalid_args_text with
 * the key and the command name.
 */
#include "apps/desktop/bridge/params.h"

#include "apps/desktop/core/fill.h"

namespace qv::bridge {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view cause) {
  return fill("invalid args `{}` for command `{}`: {}", key, command, cause);
}

namespace detail {

// Raw bytes are refused first, before any key lookup. A missing required key is an error, and a
// missing optional one gives nullptr. A null value counts as absent only when the parameter is
// optional, so {"id": null} for load_project reaches the string check and fails with an
// invalid-type cause.
ParamResult<const json::Value*> find_param(const PageCall& call, std::string_view key, bool optional) {
  if (std::holds_alternative<RawBytes>(call.payload)) {
    return std::unexpected(invalid_args_text(
        key, call.name,
        fill("command {} expected a value for key {} but the IPC call used a bytes payload", call.name, key)));
  }
  const json::Value* value = object_member(std::get<json::Value>(call.payload), key);
  if (value == nullptr) {
    if (optional) return nullptr;
    return std::unexpected(
        invalid_args_text(key, call.name, fill("command {} missing required key {}", call.name, key)));
  }
  if (optional && is_null(*value)) return nullptr;
  return value;
}

}  // namespace detail

namespace {

// Copies the string out of the tree. expected is the wording used in the invalid-type cause: "a
// string" for text, "path string" for paths.
ParamResult<std::string> string_value(const PageCall& call, std::string_view key, const json::Value& value,
                                      std::string_view expected) {
  const std::string* text = string_of(value);
  if (text == nullptr) {
    return std::unexpected(invalid_args_text(key, call.name, invalid_type_text(value, expected)));
  }
  return *text;
}

}  // namespace

ParamResult<std::string> read_text_param(const PageCall& call, std::string_view key) {
  auto found = detail::find_param(call, key, false);
  if (!found) return std::unexpected(std::move(found.error()));
  return string_value(call, key, **found, "a string");
}

ParamResult<std::optional<std::string>> read_optional_text_param(const PageCall& call, std::string_view key) {
  auto found = detail::find_param(call, key, true);
  if (!found) return std::unexpected(std::move(found.error()));
  // Absent or null gives an empty optional, not an error.
  if (*found == nullptr) return std::optional<std::string>();
  auto text = string_value(call, key, **found, "a string");
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

ParamResult<std::filesystem::path> read_path_param(const PageCall& call, std::string_view key) {
  auto found = detail::find_param(call, key, false);
  if (!found) return std::unexpected(std::move(found.error()));
  auto text = string_value(call, key, **found, "path string");
  if (!text) return std::unexpected(std::move(text.error()));
  return std::filesystem::path(std::move(*text));
}

}  // namespace qv::bridge
