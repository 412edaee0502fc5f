#pragma once
// Reading one command parameter from a page call. Every reader returns the value or the complete
// rejection text "invalid args `{key}` for command `{command}`: {cause}", the cause being
// "command {} expected a value for key {} but the IPC call used a bytes payload" (raw bytes),
// "command {} missing required key {}" (key absent, or the payload is not an object), or the
// value reader's own text. Values are taken unchanged (never trimmed).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/bridge/json_adapter.h"
#include "apps/desktop/bridge/page_call.h"

namespace qv::bridge {

template <typename T>
using ParamResult = std::expected<T, std::string>;

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view cause);

namespace detail {
// The value under `key`; nullptr for an absent optional parameter (also when it is null).
ParamResult<const json::Value*> find_param(const PageCall& call, std::string_view key, bool optional);
}  // namespace detail

// A text parameter: a JSON string ("a string").
ParamResult<std::string> read_text_param(const PageCall& call, std::string_view key);
// An optional text parameter: absent or null is none, else a JSON string ("a string").
ParamResult<std::optional<std::string>> read_optional_text_param(const PageCall& call, std::string_view key);
// A file path parameter: a JSON string ("path string"), taken as a path without checks.
ParamResult<std::filesystem::path> read_path_param(const PageCall& call, std::string_view key);

// An argument record parameter, read by the record's description.
template <typename R>
ParamResult<R> read_record_param(const PageCall& call, std::string_view key) {
  auto found = detail::find_param(call, key, false);
  if (!found) return std::unexpected(std::move(found.error()));
  ArgResult<R> record = read_argument<R>(**found);
  if (!record) return std::unexpected(invalid_args_text(key, call.name, record.error()));
  return std::move(*record);
}

}  // namespace qv::bridge
