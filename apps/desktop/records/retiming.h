#pragma once
// AutomaticRetiming: an edit's scene lengths fitted to its narration. Travels compact inside the
// cloud worker manifest and pretty inside the export metadata file, whose scene, audio and
// retiming members are written here too.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/json/enums.h"
#include "apps/desktop/json/json.h"

namespace qv {

// Unknown keys are skipped; all five keys are required.
struct AutomaticRetiming {
  uint32_t original_duration_seconds = 0;
  uint64_t narration_duration_milliseconds = 0;
  uint32_t retimed_duration_seconds = 0;
  std::vector<uint32_t> scene_durations_seconds;
  std::string message;

  static constexpr auto json_record() {
    using R = AutomaticRetiming;
    namespace j = json;
    return j::record<R>("AutomaticRetiming", j::UnknownKeys::skip,
                        j::required("originalDurationSeconds", &R::original_duration_seconds),
                        j::required("narrationDurationMilliseconds",
                                    &R::narration_duration_milliseconds),
                        j::required("retimedDurationSeconds", &R::retimed_duration_seconds),
                        j::required("sceneDurationsSeconds", &R::scene_durations_seconds),
                        j::required("message", &R::message));
  }
  bool operator==(const AutomaticRetiming&) const = default;
};

bool deserialize_automatic_retiming(json::JsonTextReader& reader, AutomaticRetiming& out);
// The literal null gives none; anything else is read as the record.
bool read_optional_automatic_retiming(json::JsonTextReader& reader,
                                      std::optional<AutomaticRetiming>& out);

// ---- Export metadata members (pretty form) ------------------------------------------------
// The export metadata writer opens a pretty JsonWriter object and calls these in the order
// scenes, audioFile, (sourceFingerprint), automaticRetiming. None of them fails.

struct ExportSceneEntry {
  uint64_t order = 0;        // position counted from 1
  std::string source_file;   // the scene image's file name as text
  uint32_t duration_seconds = 0;
  CameraMotion motion = CameraMotion::still;
};

void write_pretty_str_field(json::JsonWriter& writer, std::string_view key, std::string_view text);
void write_pretty_u32_field(json::JsonWriter& writer, std::string_view key, uint32_t number);
// "scenes": an array of {order, sourceFile, durationSeconds, motion}; [] when empty.
void write_export_scenes(json::JsonWriter& writer, std::span<const ExportSceneEntry> scenes);
// "audioFile": the text, or null without audio.
void write_export_audio_file(json::JsonWriter& writer, const std::optional<std::string>& audio_file);
// "automaticRetiming": the record's five keys; called only when the render was retimed.
void write_export_automatic_retiming(json::JsonWriter& writer, const AutomaticRetiming& retiming);
// Closes the export metadata object.
void end_pretty_object(json::JsonWriter& writer);

}  // namespace qv
