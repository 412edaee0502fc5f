#pragma once
// The cloud worker's answer to "jobs/<jobId>": WorkerStatus, with the finished job's WorkerResult
// and WorkerOutput. Read only (from HTTP bodies, checked to be UTF-8); unknown keys are skipped.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/json/json.h"

namespace qv {

// The worker's description of the finished MP4.
struct WorkerOutput {
  std::string sha256;
  uint64_t size_bytes = 0;
  double duration_seconds = 0.0;
  std::string video_codec;
  std::string pixel_format;
  std::string color_range;  // empty when absent; null refused
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t fps = 0;  // whole frames per second: 29.97 fails
  std::string color_primaries;
  std::string color_transfer;
  std::string color_space;
  std::string audio_codec;

  static constexpr auto json_record() {
    using R = WorkerOutput;
    namespace j = json;
    return j::record<R>("WorkerOutput", j::UnknownKeys::skip, j::required("sha256", &R::sha256),
                        j::required("sizeBytes", &R::size_bytes),
                        j::required("durationSeconds", &R::duration_seconds),
                        j::required("videoCodec", &R::video_codec),
                        j::required("pixelFormat", &R::pixel_format),
                        j::defaulted("colorRange", &R::color_range),
                        j::required("width", &R::width), j::required("height", &R::height),
                        j::required("fps", &R::fps),
                        j::required("colorPrimaries", &R::color_primaries),
                        j::required("colorTransfer", &R::color_transfer),
                        j::required("colorSpace", &R::color_space),
                        j::required("audioCodec", &R::audio_codec));
  }
  bool operator==(const WorkerOutput&) const = default;
};

struct WorkerResult {
  std::string source_fingerprint;
  WorkerOutput output;

  static constexpr auto json_record() {
    using R = WorkerResult;
    namespace j = json;
    return j::record<R>("WorkerResult", j::UnknownKeys::skip,
                        j::required("sourceFingerprint", &R::source_fingerprint),
                        j::required("output", &R::output));
  }
  bool operator==(const WorkerResult&) const = default;
};

struct WorkerStatus {
  std::string status;    // the cloud render acts on "completed" and "failed"
  std::string progress;  // free text, may be empty
  std::optional<WorkerResult> result;
  std::optional<std::string> error;

  static constexpr auto json_record() {
    using R = WorkerStatus;
    namespace j = json;
    return j::record<R>("WorkerStatus", j::UnknownKeys::skip, j::required("status", &R::status),
                        j::required("progress", &R::progress), j::optional("result", &R::result),
                        j::optional("error", &R::error));
  }
  bool operator==(const WorkerStatus&) const = default;
};

bool deserialize_worker_status(json::JsonTextReader& reader, WorkerStatus& out);
bool deserialize_worker_result(json::JsonTextReader& reader, WorkerResult& out);
bool deserialize_worker_output(json::JsonTextReader& reader, WorkerOutput& out);
// The whole reply body (bytes); white space only may follow.
json::ReadResult<WorkerStatus> read_worker_status_body(std::string_view body);

}  // namespace qv
