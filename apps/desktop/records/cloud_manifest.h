#pragma once
// The cloud worker manifest and its parts, and the worker bootstrap bundle. The manifest is the
// body of the job-creation request (buffer writers) and the `manifest` member of the cloud receipt
// (file writers); it is read back only from receipts. Every record here refuses unknown keys.
// A none is always an omitted key, never null.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/json/enums.h"
#include "apps/desktop/json/json.h"
#include "apps/desktop/records/readers.h"
#include "apps/desktop/records/retiming.h"

namespace qv {

struct PresetManifest {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t fps = 0;
  uint8_t crf = 0;

  static constexpr auto json_record() {
    using R = PresetManifest;
    namespace j = json;
    return j::record<R>("PresetManifest", j::UnknownKeys::refuse, j::required("width", &R::width),
                        j::required("height", &R::height), j::required("fps", &R::fps),
                        j::required("crf", &R::crf));
  }
  bool operator==(const PresetManifest&) const = default;
};

// One uploaded file.
struct AssetManifest {
  std::string sha256;
  uint64_t size_bytes = 0;
  std::string content_type;

  static constexpr auto json_record() {
    using R = AssetManifest;
    namespace j = json;
    return j::record<R>("AssetManifest", j::UnknownKeys::refuse, j::required("sha256", &R::sha256),
                        j::required("sizeBytes", &R::size_bytes),
                        j::required("contentType", &R::content_type));
  }
  bool operator==(const AssetManifest&) const = default;
};

struct SceneManifest {
  AssetManifest asset;
  uint32_t duration_seconds = 0;
  CameraMotion camera_motion = CameraMotion::still;

  static constexpr auto json_record() {
    using R = SceneManifest;
    namespace j = json;
    return j::record<R>("SceneManifest", j::UnknownKeys::refuse, j::required("asset", &R::asset),
                        j::required("durationSeconds", &R::duration_seconds),
                        j::required("cameraMotion", &R::camera_motion));
  }
  bool operator==(const SceneManifest&) const = default;
};

// Which worker image or bundle runs the job.
struct DeploymentManifest {
  std::string mode;  // the planner writes custom_image or bootstrap; any text is read
  std::string image_name;
  std::optional<std::string> bundle_url;
  std::optional<std::string> bundle_sha256;

  static constexpr auto json_record() {
    using R = DeploymentManifest;
    namespace j = json;
    return j::record<R>("DeploymentManifest", j::UnknownKeys::refuse, j::required("mode", &R::mode),
                        j::required("imageName", &R::image_name),
                        j::optional("bundleUrl", &R::bundle_url).omitted_when_none(),
                        j::optional("bundleSha256", &R::bundle_sha256).omitted_when_none());
  }
  bool operator==(const DeploymentManifest&) const = default;
};

struct WorkerManifest {
  uint32_t schema_version = 0;
  std::string video_range_policy;  // empty when absent; null refused
  std::string job_id;
  std::string source_fingerprint;
  PresetManifest preset;
  std::vector<SceneManifest> scenes;
  std::optional<AssetManifest> audio;
  std::optional<AutomaticRetiming> automatic_retiming;
  DeploymentManifest deployment;

  static constexpr auto json_record() {
    using R = WorkerManifest;
    namespace j = json;
    return j::record<R>("WorkerManifest", j::UnknownKeys::refuse,
                        j::required("schemaVersion", &R::schema_version),
                        j::defaulted("videoRangePolicy", &R::video_range_policy),
                        j::required("jobId", &R::job_id),
                        j::required("sourceFingerprint", &R::source_fingerprint),
                        j::required("preset", &R::preset), j::required("scenes", &R::scenes),
                        j::optional("audio", &R::audio).omitted_when_none(),
                        j::optional("automaticRetiming", &R::automatic_retiming).omitted_when_none(),
                        j::required("deployment", &R::deployment));
  }
  bool operator==(const WorkerManifest&) const = default;
};

// The worker bundle that the machine's start-up script fetches.
struct BootstrapSpec {
  std::string bundle_url;
  std::string bundle_sha256;

  static constexpr auto json_record() {
    using R = BootstrapSpec;
    namespace j = json;
    return j::record<R>("BootstrapSpec", j::UnknownKeys::refuse,
                        j::required("bundleUrl", &R::bundle_url),
                        j::required("bundleSha256", &R::bundle_sha256));
  }
  bool operator==(const BootstrapSpec&) const = default;
};

// ---- Readers (JSON text at the reader's position) ------------------------------------------
bool deserialize_worker_manifest(json::JsonTextReader& reader, WorkerManifest& out);
bool deserialize_preset_manifest(json::JsonTextReader& reader, PresetManifest& out);
bool deserialize_scene_manifest(json::JsonTextReader& reader, SceneManifest& out);
bool deserialize_asset_manifest(json::JsonTextReader& reader, AssetManifest& out);
bool deserialize_deployment_manifest(json::JsonTextReader& reader, DeploymentManifest& out);
bool deserialize_bootstrap_spec(json::JsonTextReader& reader, BootstrapSpec& out);
// null gives none; anything else is read as the record.
bool read_optional_asset_manifest(json::JsonTextReader& reader, std::optional<AssetManifest>& out);
bool read_optional_bootstrap_spec(json::JsonTextReader& reader, std::optional<BootstrapSpec>& out);

// ---- Writers: compact; file and buffer forms give the same bytes ---------------------------
Result<void> write_worker_manifest_file(json::ByteSink& file, const WorkerManifest& value);
Result<void> write_preset_manifest_file(json::ByteSink& file, const PresetManifest& value);
Result<void> write_scene_manifest_file(json::ByteSink& file, const SceneManifest& value);
Result<void> write_asset_manifest_file(json::ByteSink& file, const AssetManifest& value);
Result<void> write_deployment_manifest_file(json::ByteSink& file, const DeploymentManifest& value);
Result<void> write_bootstrap_spec_file(json::ByteSink& file, const BootstrapSpec& value);
// The buffer writers append and cannot fail.
void write_worker_manifest_buffer(std::string& out, const WorkerManifest& value);
void write_preset_manifest_buffer(std::string& out, const PresetManifest& value);
void write_scene_manifest_buffer(std::string& out, const SceneManifest& value);
void write_asset_manifest_buffer(std::string& out, const AssetManifest& value);
void write_deployment_manifest_buffer(std::string& out, const DeploymentManifest& value);

// ---- Members of the canonical cloud render input (hashed into the source fingerprint) -----
// {"crf","fps","height","width"}: non-negative integers.
json::Value preset_manifest_to_json_value(const PresetManifest& value);
// {"bundleSha256"?, "bundleUrl"?, "imageName", "mode"}: strings, never null.
json::Value deployment_manifest_to_json_value(const DeploymentManifest& value);

}  // namespace qv
