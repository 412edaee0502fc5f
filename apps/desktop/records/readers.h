#pragma once
// Value readers shared by the stored and provider records: the optional text, and the cloud
// preset and camera motion read from JSON text or from a value tree. Each text reader records its
// failure on the reader and returns false; the caller takes the error with take_error().
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/json/enums.h"
#include "apps/desktop/json/json.h"

namespace qv {

// The literal null gives none; any other value is read as a text ("a string" when it is not).
bool read_optional_string(json::JsonTextReader& reader, std::optional<std::string>& out);

// A wire name as a JSON string, or a one-entry object {"<name>":null}; any other value fails with
// "expected value", an unknown name with "unknown variant `{}`, expected {}".
bool deserialize_cloud_preset(json::JsonTextReader& reader, CloudPreset& out);
bool deserialize_camera_motion(json::JsonTextReader& reader, CameraMotion& out);

// The index of a wire name, or the text "unknown variant `{}`, expected {}".
std::expected<CloudPreset, std::string> match_cloud_preset_name(std::string_view name);
// A wire name with the value that stood with it in a one-entry object (nullptr for the string
// form): the value must be null, else "invalid type: {}, expected unit".
std::expected<CloudPreset, std::string> cloud_preset_from_str(std::string_view name,
                                                              const json::Value* value);
// From an already parsed value: a string, or an object of exactly one entry whose value is null.
std::expected<CloudPreset, std::string> cloud_preset_from_json_value(const json::Value& value);

// Writes the wire name as a JSON string into an open file.
Result<void> write_cloud_preset_file(json::ByteSink& file, CloudPreset preset);

}  // namespace qv
