/*
 * Turns a render request into the worker manifest and its fingerprint. plan_cloud_render checks
 * the episode id, deployment, scene count, rate cap and preset. It describes each scene and the
 * optional soundtrack by hashing the file and mapping its extension to a content type, and may
 * retime scenes to the narration's probed length. It then checks the total length, encodes the
 * manifest as canonical JSON through the JSON helpers here, and hashes that text into the source
 * fingerprint. The job id is built from the fingerprint, and cloud_output_path takes the local
 * file name from the episode id and fingerprint.
 */
#include "apps/desktop/runpod/plan.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "apps/desktop/core/crypto.h"
#include "apps/desktop/core/files.h"
#include "apps/desktop/core/text.h"
#include "apps/desktop/runpod/deployment.h"
#include "apps/desktop/runpod/receipt_store.h"
#include "render-engine/locate.h"
#include "render-engine/retiming.h"
#include "render-engine/source_asset.h"

namespace qv::runpod {

namespace fs = std::filesystem;

namespace {
// hash_file_sha256 reads 1 MiB at a time, so memory use stays the same for a file of any size.
constexpr size_t kHashChunk = 1'048'576;

// Matching ignores case through ascii_lower, so "JPG" gives image/jpeg. Any extension not listed,
// video included, gives nullopt, which describe_cloud_asset reports as an unsupported content
// type.
std::optional<std::string_view> content_type_for(std::string_view extension) {
  const std::string ext = ascii_lower(extension);
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "webp") return "image/webp";
  if (ext == "mp3") return "audio/mpeg";
  if (ext == "wav") return "audio/wav";
  if (ext == "m4a") return "audio/mp4";
  if (ext == "aac") return "audio/aac";
  if (ext == "flac") return "audio/flac";
  return std::nullopt;
}

// Both bounds are inclusive: 2 and 30 pass, 1 and 31 fail. The same rule applies to requested
// durations and to retimed ones.
bool duration_in_range(uint32_t seconds) { return seconds >= 2 && seconds <= 30; }
}  // namespace

// Every enumerator returns from the switch; the final return is reached only for a value outside
// the enum, which gets the delivery_1080p_24 preset.
render::RenderPreset cloud_preset_settings(CloudPreset preset) {
  switch (preset) {
    case CloudPreset::delivery1080p24: return render::delivery_1080p_24();
    case CloudPreset::delivery1080p30: return render::delivery_1080p_30();
    case CloudPreset::master4k24: return render::master_4k_24();
    case CloudPreset::master4k30: return render::master_4k_30();
    case CloudPreset::vertical1080p30: return render::vertical_1080p_30();
  }
  return render::delivery_1080p_24();
}

// A short read just feeds fewer bytes to the hash; only a zero-byte read ends the loop, so an
// empty file yields the digest of no bytes. The descriptor is closed on both the error path and
// the end-of-file path.
Result<std::string> hash_file_sha256(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(Error(errno_text(errno)).context("open cloud source asset"));
  Sha256 hash;
  std::string chunk(kHashChunk, '\0');
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved before close, which may overwrite it.
      const int err = errno;
      ::close(fd);
      return fail(Error(errno_text(err)).context("hash cloud source asset"));
    }
    if (n == 0) break;
    hash.update(std::string_view(chunk.data(), static_cast<size_t>(n)));
  }
  ::close(fd);
  return hash.hex();
}

// The hash and size come from the validated canonical path, so the fingerprint follows the file's
// content rather than the path it was given by. A soundtrack passes any kind that is not an image.
Result<AssetManifest> describe_cloud_asset(const fs::path& path, AssetRole role) {
  Result<render::ValidatedAsset> asset = render::validate_source_asset(path);
  if (!asset) return fail(std::move(asset.error()));
  if (role == AssetRole::scene_image && asset->kind != render::AssetKind::Image)
    return fail("Cloud scene asset must be an image");
  if (role == AssetRole::soundtrack && asset->kind == render::AssetKind::Image)
    return fail("Cloud soundtrack must be an audio file");
  Result<std::string> sha = hash_file_sha256(asset->canonical_path);
  if (!sha) return fail(std::move(sha.error()));
  const std::string name = asset->canonical_path.filename().string();
  // A file name that is not valid UTF-8 yields no extension and so ends in the
  // unsupported-content-type failure.
  const std::optional<std::string> extension = is_valid_utf8(name) ? render::file_extension(name) : std::nullopt;
  const std::optional<std::string_view> type = extension ? content_type_for(*extension) : std::nullopt;
  if (!type) return fail("Cloud asset content type is unsupported");
  return AssetManifest{std::move(*sha), asset->size_bytes, std::string(*type)};
}

// Durations are overwritten in place, one index at a time. If a later duration fails, earlier
// scenes keep their new values, but plan_cloud_render then discards the whole manifest.
Result<void> apply_cloud_retiming(std::vector<SceneManifest>& scenes, const std::vector<uint32_t>& durations) {
  if (durations.size() != scenes.size()) return fail("Cloud retiming scene count does not match the render manifest");
  for (size_t i = 0; i < scenes.size(); ++i) {
    if (!duration_in_range(durations[i])) return fail("Cloud retimed scene durations must be between 2 and 30 seconds");
    scenes[i].duration_seconds = durations[i];
  }
  return {};
}

// Both ids are validated before either becomes part of the file name; the directory is made with
// create_private_directories.
Result<fs::path> cloud_output_path(const bridge::AppHandle& app, std::string_view episode_id, std::string_view fingerprint) {
  if (!is_cloud_episode_id(episode_id)) return fail(std::string(kEpisodeIdInvalid));
  if (!is_fingerprint(fingerprint)) return fail(std::string(kFingerprintInvalid));
  Result<fs::path> base = app.app_data_dir();
  if (!base) return fail(std::move(base.error()));
  const fs::path dir = *base / "cloud-renders";
  std::error_code ec;
  create_private_directories(dir, ec);
  if (ec) return fail(Error(ec.message()).context("create cloud render output directory"));
  return dir / (std::string(episode_id) + "-" + std::string(fingerprint.substr(0, 16)) + ".mp4");
}

// An entry holds the asset's hash, content type, duration and motion, but no path, so moving or
// renaming a file leaves the fingerprint alone. Scene order is kept in the array, so reordering
// scenes changes it.
json::Value cloud_scene_entries(const std::vector<SceneManifest>& scenes) {
  json::Array entries;
  for (const SceneManifest& scene : scenes) {
    json::Object entry;
    entry.set("assetSha256", json::Value(scene.asset.sha256));
    entry.set("contentType", json::Value(scene.asset.content_type));
    entry.set("durationSeconds", json::Value(scene.duration_seconds));
    entry.set("cameraMotion", json::Value(std::string(json::wire_name(scene.camera_motion))));
    entries.push_back(json::Value(std::move(entry)));
  }
  return json::Value(std::move(entries));
}

json::Value asset_manifest_json(const AssetManifest& asset) {
  json::Object object;
  object.set("sha256", json::Value(asset.sha256));
  object.set("contentType", json::Value(asset.content_type));
  return json::Value(std::move(object));
}

// Arrays and objects are rebuilt recursively and scalars are returned as they are;
// canonical_cloud_input passes its object through here before encoding.
json::Value copy_json_value(const json::Value& value) {
  if (value.is_array()) {
    json::Array copy;
    for (const json::Value& element : value.as_array()) copy.push_back(copy_json_value(element));
    return json::Value(std::move(copy));
  }
  if (value.is_object()) {
    // The value tree keeps every object's members in ascending key order already.
    json::Object copy;
    for (const json::Member& member : value.as_object()) copy.set(member.key, copy_json_value(member.value));
    return json::Value(std::move(copy));
  }
  return value;
}

// "audio" is always present, set to null when there is no soundtrack. Episode id, job id and the
// retiming message are left out, while retimed durations go in through the scenes, as does the
// schema version constant.
Result<std::string> canonical_cloud_input(const WorkerManifest& manifest) {
  json::Object input;
  input.set("audio", manifest.audio ? asset_manifest_json(*manifest.audio) : json::Value(nullptr));
  input.set("deployment", deployment_manifest_to_json_value(manifest.deployment));
  input.set("preset", preset_manifest_to_json_value(manifest.preset));
  input.set("scenes", cloud_scene_entries(manifest.scenes));
  input.set("schemaVersion", json::Value(kCloudSchemaVersion));
  input.set("videoRangePolicy", json::Value(std::string(kCloudRangePolicy)));
  Result<std::string> text = json::to_json_text(copy_json_value(json::Value(std::move(input))));
  if (!text) return fail(std::move(text.error()).context("encode canonical cloud render input"));
  return text;
}

// The checks run in order: episode id, deployment, scene count, rate cap, preset, then per-scene
// durations and assets; the first failure is returned.
Result<WorkerManifest> plan_cloud_render(const RunpodRenderRequest& request) {
  if (!is_cloud_episode_id(request.episode_id)) return fail(std::string(kEpisodeIdInvalid));

  const std::string bundle_sha = builtin_bundle_sha256();
  const std::string bundle_url = builtin_bundle_url();
  if (!is_first_party_bundle_url(bundle_url, bundle_sha))
    return fail("Cloud worker deployment is not configured as a public immutable image or content-addressed first-party bundle");
  WorkerManifest manifest;
  manifest.schema_version = kCloudSchemaVersion;
  manifest.video_range_policy = std::string(kCloudRangePolicy);
  manifest.deployment = DeploymentManifest{"bootstrap", std::string(builtin_base_image()), bundle_url, bundle_sha};

  if (request.scenes.empty() || request.scenes.size() > 100) return fail("Cloud render needs between 1 and 100 scenes");
  // The cap must be 1 to 100 cents an hour, and 23 or more also needs allow_premium_fallback: 22
  // passes alone, while 23 fails without the flag.
  if (request.max_hourly_rate_cents < 1 || request.max_hourly_rate_cents > 100 ||
      (request.max_hourly_rate_cents >= 23 && !request.allow_premium_fallback))
    return fail("Cloud hourly rate cap is not approved");
  const render::RenderPreset preset = cloud_preset_settings(request.preset);
  if (Result<void> valid = render::validate_preset(preset); !valid) return fail(std::move(valid.error()));
  manifest.preset = PresetManifest{preset.width, preset.height, preset.fps, preset.crf};

  for (const RunpodSceneInput& scene : request.scenes) {
    if (!duration_in_range(scene.duration_seconds)) return fail("Cloud scene durations must be between 2 and 30 seconds");
    Result<AssetManifest> asset = describe_cloud_asset(scene.path, AssetRole::scene_image);
    if (!asset) return fail(std::move(asset.error()));
    manifest.scenes.push_back(SceneManifest{std::move(*asset), scene.duration_seconds, scene.camera_motion});
  }

  if (request.audio_path) {
    Result<AssetManifest> audio = describe_cloud_asset(*request.audio_path, AssetRole::soundtrack);
    if (!audio) return fail(std::move(audio.error()));
    manifest.audio = std::move(*audio);
    // ffmpeg is located only when there is a soundtrack, and the narration is probed at the
    // request's audio path.
    Result<fs::path> ffmpeg = render::locate_ffmpeg(request.ffmpeg_path);
    if (!ffmpeg) return fail(std::move(ffmpeg.error()));
    Result<double> narration = render::probe_narration_duration(*ffmpeg, *request.audio_path);
    if (!narration) return fail(std::move(narration.error()));
    std::vector<render::SceneInput> scenes;
    for (const RunpodSceneInput& scene : request.scenes)
      scenes.push_back(render::SceneInput{scene.path, scene.duration_seconds, scene.camera_motion});
    // Retiming is planned from the request's durations and paths. An empty optional means none is
    // needed and the requested durations stand; otherwise its durations must still lie between 2
    // and 30.
    Result<std::optional<AutomaticRetiming>> retiming = render::plan_automatic_retiming(scenes, *narration);
    if (!retiming) return fail(std::move(retiming.error()));
    if (*retiming) {
      if (Result<void> applied = apply_cloud_retiming(manifest.scenes, (*retiming)->scene_durations_seconds); !applied)
        return fail(std::move(applied.error()));
      manifest.automatic_retiming = std::move(**retiming);
    }
  }

  uint32_t sum = 0;
  for (const SceneManifest& scene : manifest.scenes) {
    // Durations are summed with an overflow check, so a wrap fails instead of yielding a small
    // total.
    if (__builtin_add_overflow(sum, scene.duration_seconds, &sum)) return fail("Cloud render duration overflow");
  }
  // One second comes off per boundary: scenes of 10, 10 and 5 give 25 − 2 = 23 s. There is at
  // least one scene, and each lasts at least 2 s, so the subtraction cannot go below zero.
  const uint32_t total = sum - static_cast<uint32_t>(manifest.scenes.size() - 1);
  if (total > kMaxCloudDurationSeconds) return fail("Cloud render duration exceeds 900 seconds");

  Result<std::string> canonical = canonical_cloud_input(manifest);
  if (!canonical) return fail(std::move(canonical.error()));
  manifest.source_fingerprint = sha256_hex(*canonical);
  // The job id is "qv-render-" followed by the fingerprint's first 32 hex characters.
  manifest.job_id = "qv-render-" + manifest.source_fingerprint.substr(0, 32);
  return manifest;
}

}  // namespace qv::runpod
