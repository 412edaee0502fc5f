#pragma once
// The cloud render plan: a render request becomes the worker manifest, and its content names the
// job. The source fingerprint is the SHA-256 of the canonical cloud render input (compact JSON,
// keys in ascending order at every depth); the same files, durations, motions, preset and
// soundtrack give the same fingerprint under any episode id, path or cost setting.
#include <filesystem>
#include <string>

#include "apps/desktop/bridge/app_handle.h"
#include "apps/desktop/core/error.h"
#include "apps/desktop/json/json.h"
#include "apps/desktop/records/cloud_manifest.h"
#include "apps/desktop/records/cloud_request.h"
#include "render-engine/preset.h"

namespace qv::runpod {

inline constexpr uint32_t kCloudSchemaVersion = 2;
inline constexpr std::string_view kCloudRangePolicy = "jpeg-pc-to-bt709-tv-v1";
inline constexpr uint32_t kMaxCloudDurationSeconds = 900;

enum class AssetRole { scene_image, soundtrack };

render::RenderPreset cloud_preset_settings(CloudPreset preset);
Result<std::string> hash_file_sha256(const std::filesystem::path& path);
Result<AssetManifest> describe_cloud_asset(const std::filesystem::path& path, AssetRole role);
Result<void> apply_cloud_retiming(std::vector<SceneManifest>& scenes, const std::vector<uint32_t>& durations);
// <app data>/cloud-renders/<episode>-<first 16 fingerprint characters>.mp4, its folder created.
Result<std::filesystem::path> cloud_output_path(const bridge::AppHandle& app, std::string_view episode_id,
                                                std::string_view fingerprint);

json::Value cloud_scene_entries(const std::vector<SceneManifest>& scenes);
json::Value asset_manifest_json(const AssetManifest& asset);
// A deep copy whose objects hold their members in ascending key order.
json::Value copy_json_value(const json::Value& value);
// The canonical input's text: what the fingerprint hashes.
Result<std::string> canonical_cloud_input(const WorkerManifest& manifest);

Result<WorkerManifest> plan_cloud_render(const RunpodRenderRequest& request);

}  // namespace qv::runpod
