/*
 * Implements the shared value readers by handing each type to its json Codec. It also builds the
 * cloud preset's own error texts for callers that match a wire name by hand. The preset can be
 * read from JSON text, from a name plus the value paired with it, or from a parsed value tree.
 */
#include "apps/desktop/records/readers.h"

#include <span>

namespace qv {

namespace {
// Formats a miss as "unknown variant `<name>`, expected " followed by the valid wire names joined
// by name_list.
std::string unknown_variant_text(std::string_view name, std::span<const std::string_view> names) {
  std::string text = "unknown variant `";
  text += name;
  text += "`, expected ";
  text += json::name_list(names);
  return text;
}
}  // namespace

bool read_optional_string(json::JsonTextReader& reader, std::optional<std::string>& out) {
  return json::Codec<std::optional<std::string>>::read_text(reader, out);
}

bool deserialize_cloud_preset(json::JsonTextReader& reader, CloudPreset& out) {
  return json::Codec<CloudPreset>::read_text(reader, out);
}

bool deserialize_camera_motion(json::JsonTextReader& reader, CameraMotion& out) {
  return json::Codec<CameraMotion>::read_text(reader, out);
}

std::expected<CloudPreset, std::string> match_cloud_preset_name(std::string_view name) {
  if (std::optional<CloudPreset> preset = json::from_wire_name<CloudPreset>(name)) return *preset;
  return std::unexpected(unknown_variant_text(name, json_wire_names(CloudPreset{})));
}

std::expected<CloudPreset, std::string> cloud_preset_from_str(std::string_view name,
                                                              const json::Value* value) {
  std::expected<CloudPreset, std::string> preset = match_cloud_preset_name(name);
  // The name is checked first, so an unknown name inside a one-entry object reports the name
  // rather than its value.
  if (!preset) return preset;
  // A present value must be JSON null; for example {"<name>":1} fails as an invalid type, expected
  // unit.
  if (value != nullptr && !value->is_null())
    return std::unexpected(json::invalid_type_text(json::describe(*value), "unit"));
  return preset;
}

std::expected<CloudPreset, std::string> cloud_preset_from_json_value(const json::Value& value) {
  CloudPreset preset{};
  std::string failure;
  if (!json::Codec<CloudPreset>::read_value(value, preset, failure))
    return std::unexpected(std::move(failure));
  return preset;
}

Result<void> write_cloud_preset_file(json::ByteSink& file, CloudPreset preset) {
  return json::write_json(file, preset);
}

}  // namespace qv
