#pragma once
// The cloud render request as the page sent it, stored in the job's receipt as `request` and read
// back with it. Both records refuse unknown keys. The same descriptions read the command argument
// form from a value tree (json::from_value), where no duplicate key or position can arise.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/json/enums.h"
#include "apps/desktop/json/json.h"

namespace qv {

struct RunpodSceneInput {
  std::filesystem::path path;
  uint32_t duration_seconds = 0;
  CameraMotion camera_motion = CameraMotion::still;

  static constexpr auto json_record() {
    using R = RunpodSceneInput;
    namespace j = json;
    return j::record<R>("RunpodSceneInput", j::UnknownKeys::refuse, j::required("path", &R::path),
                        j::required("durationSeconds", &R::duration_seconds),
                        j::required("cameraMotion", &R::camera_motion));
  }
  bool operator==(const RunpodSceneInput&) const = default;
};

// Written with all eight keys: audioPath and ffmpegPath as null when none.
struct RunpodRenderRequest {
  std::string episode_id;
  std::vector<RunpodSceneInput> scenes;
  std::optional<std::filesystem::path> audio_path;
  std::optional<std::filesystem::path> ffmpeg_path;
  CloudPreset preset = CloudPreset::delivery1080p24;
  uint32_t max_hourly_rate_cents = 0;
  uint32_t cost_cap_cents = 0;
  bool allow_premium_fallback = false;  // false when absent; null refused

  static constexpr auto json_record() {
    using R = RunpodRenderRequest;
    namespace j = json;
    return j::record<R>("RunpodRenderRequest", j::UnknownKeys::refuse,
                        j::required("episodeId", &R::episode_id),
                        j::required("scenes", &R::scenes),
                        j::defaulted("audioPath", &R::audio_path),
                        j::defaulted("ffmpegPath", &R::ffmpeg_path),
                        j::required("preset", &R::preset),
                        j::required("maxHourlyRateCents", &R::max_hourly_rate_cents),
                        j::required("costCapCents", &R::cost_cap_cents),
                        j::defaulted("allowPremiumFallback", &R::allow_premium_fallback, false));
  }
  bool operator==(const RunpodRenderRequest&) const = default;
};

bool deserialize_runpod_render_request(json::JsonTextReader& reader, RunpodRenderRequest& out);
bool deserialize_runpod_scene_input(json::JsonTextReader& reader, RunpodSceneInput& out);

// Compact, piece by piece into the open receipt file; a path that is not valid UTF-8 fails with
// "path contains invalid UTF-8 characters".
Result<void> write_runpod_render_request_file(json::ByteSink& file, const RunpodRenderRequest& value);
Result<void> write_runpod_scene_input_file(json::ByteSink& file, const RunpodSceneInput& value);

}  // namespace qv
