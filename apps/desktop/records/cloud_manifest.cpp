/*
 * Provides the JSON readers and writers for the cloud worker's manifest records, each a thin call
 * into the json library's record codec, plus two hand-built json::Value forms. The file writers
 * return the sink's result, while the buffer writers discard append_json's result. The two
 * to_json_value functions build an object key by key and leave absent optional fields out rather
 * than writing null.
 */
#include "apps/desktop/records/cloud_manifest.h"

namespace qv {

bool deserialize_worker_manifest(json::JsonTextReader& reader, WorkerManifest& out) {
  return json::read_record_text(reader, out);
}
bool deserialize_preset_manifest(json::JsonTextReader& reader, PresetManifest& out) {
  return json::read_record_text(reader, out);
}
bool deserialize_scene_manifest(json::JsonTextReader& reader, SceneManifest& out) {
  return json::read_record_text(reader, out);
}
bool deserialize_asset_manifest(json::JsonTextReader& reader, AssetManifest& out) {
  return json::read_record_text(reader, out);
}
bool deserialize_deployment_manifest(json::JsonTextReader& reader, DeploymentManifest& out) {
  return json::read_record_text(reader, out);
}
bool deserialize_bootstrap_spec(json::JsonTextReader& reader, BootstrapSpec& out) {
  return json::read_record_text(reader, out);
}
// Reads through the std::optional codec rather than read_record_text, so the optional wrapper's
// handling decides the empty case around the record.
bool read_optional_asset_manifest(json::JsonTextReader& reader, std::optional<AssetManifest>& out) {
  return json::Codec<std::optional<AssetManifest>>::read_text(reader, out);
}
bool read_optional_bootstrap_spec(json::JsonTextReader& reader, std::optional<BootstrapSpec>& out) {
  return json::Codec<std::optional<BootstrapSpec>>::read_text(reader, out);
}

Result<void> write_worker_manifest_file(json::ByteSink& file, const WorkerManifest& value) {
  return json::write_json(file, value);
}
Result<void> write_preset_manifest_file(json::ByteSink& file, const PresetManifest& value) {
  return json::write_json(file, value);
}
Result<void> write_scene_manifest_file(json::ByteSink& file, const SceneManifest& value) {
  return json::write_json(file, value);
}
Result<void> write_asset_manifest_file(json::ByteSink& file, const AssetManifest& value) {
  return json::write_json(file, value);
}
Result<void> write_deployment_manifest_file(json::ByteSink& file, const DeploymentManifest& value) {
  return json::write_json(file, value);
}
Result<void> write_bootstrap_spec_file(json::ByteSink& file, const BootstrapSpec& value) {
  return json::write_json(file, value);
}

// The manifests hold texts, numbers and enumerations only, so the buffer writers cannot fail.
void write_worker_manifest_buffer(std::string& out, const WorkerManifest& value) {
  (void)json::append_json(out, value);
}
void write_preset_manifest_buffer(std::string& out, const PresetManifest& value) {
  (void)json::append_json(out, value);
}
void write_scene_manifest_buffer(std::string& out, const SceneManifest& value) {
  (void)json::append_json(out, value);
}
void write_asset_manifest_buffer(std::string& out, const AssetManifest& value) {
  (void)json::append_json(out, value);
}
void write_deployment_manifest_buffer(std::string& out, const DeploymentManifest& value) {
  (void)json::append_json(out, value);
}

// Builds the four keys in this order. crf is cast to uint32_t before wrapping, so the Value is
// built from a 32-bit unsigned number whatever narrower type the field has.
json::Value preset_manifest_to_json_value(const PresetManifest& value) {
  json::Object object;
  object.set("width", json::Value(value.width));
  object.set("height", json::Value(value.height));
  object.set("fps", json::Value(value.fps));
  object.set("crf", json::Value(static_cast<uint32_t>(value.crf)));
  return json::Value(std::move(object));
}

json::Value deployment_manifest_to_json_value(const DeploymentManifest& value) {
  json::Object object;
  object.set("mode", json::Value(value.mode));
  object.set("imageName", json::Value(value.image_name));
  // bundleUrl and bundleSha256 are omitted entirely when empty, so the object has two to four
  // keys.
  if (value.bundle_url) object.set("bundleUrl", json::Value(*value.bundle_url));
  if (value.bundle_sha256) object.set("bundleSha256", json::Value(*value.bundle_sha256));
  return json::Value(std::move(object));
}

}  // namespace qv
