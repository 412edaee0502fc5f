#pragma once
// A cloud render job (RunpodJob), its status (RunpodJobStatus) and its durable receipt
// (StoredJob). RunpodJob is also the reply of the cloud commands. Both records skip unknown keys;
// the nested request, manifest and bootstrap refuse them, which makes the whole receipt unreadable.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/json/json.h"
#include "apps/desktop/records/cloud_manifest.h"
#include "apps/desktop/records/cloud_request.h"

namespace qv {

// Declaration order is wire order. completed, failed and cancelled are final.
enum class RunpodJobStatus : uint8_t {
  preflighting,
  waiting_capacity,
  starting,
  uploading,
  rendering,
  downloading,
  completed,
  failed,
  cancelled,
  cancel_requested,
};

inline constexpr std::string_view kRunpodJobStatusWireNames[] = {
    "preflighting", "waiting_capacity", "starting", "uploading", "rendering",
    "downloading",  "completed",        "failed",   "cancelled", "cancel_requested"};

constexpr std::span<const std::string_view> json_wire_names(RunpodJobStatus) {
  return kRunpodJobStatusWireNames;
}

struct RunpodJob {
  std::string job_id;
  std::string episode_id;
  std::string source_fingerprint;
  RunpodJobStatus status = RunpodJobStatus::preflighting;
  std::string progress_message;
  uint8_t progress_percent = 0;
  std::optional<std::string> pod_id;
  std::optional<std::string> gpu_type;
  std::optional<double> fps;  // not finite: written as null, read back as none
  std::optional<uint32_t> hourly_rate_cents;
  uint32_t estimated_cost_cents = 0;
  std::optional<uint32_t> estimated_accrued_cost_cents;
  uint32_t original_duration_seconds = 0;
  std::vector<uint32_t> scene_durations_seconds;
  bool retimed = false;
  std::optional<std::string> retiming_message;
  std::optional<std::filesystem::path> output_path;
  std::optional<std::string> output_sha256;
  bool termination_verified = false;
  std::optional<std::string> last_error;
  std::string updated_at;

  static constexpr auto json_record() {
    using R = RunpodJob;
    namespace j = json;
    return j::record<R>(
        "RunpodJob", j::UnknownKeys::skip, j::required("jobId", &R::job_id),
        j::required("episodeId", &R::episode_id),
        j::required("sourceFingerprint", &R::source_fingerprint),
        j::required("status", &R::status), j::required("progressMessage", &R::progress_message),
        j::required("progressPercent", &R::progress_percent), j::optional("podId", &R::pod_id),
        j::optional("gpuType", &R::gpu_type), j::optional("fps", &R::fps),
        j::optional("hourlyRateCents", &R::hourly_rate_cents),
        j::required("estimatedCostCents", &R::estimated_cost_cents),
        j::optional("estimatedAccruedCostCents", &R::estimated_accrued_cost_cents),
        j::defaulted("originalDurationSeconds", &R::original_duration_seconds),
        j::defaulted("sceneDurationsSeconds", &R::scene_durations_seconds),
        j::defaulted("retimed", &R::retimed, false),
        j::defaulted("retimingMessage", &R::retiming_message),
        j::optional("outputPath", &R::output_path),
        j::optional("outputSha256", &R::output_sha256),
        j::required("terminationVerified", &R::termination_verified),
        j::optional("lastError", &R::last_error), j::required("updatedAt", &R::updated_at));
  }
  bool operator==(const RunpodJob&) const = default;
};

// The receipt: one per source fingerprint, "<runpod-jobs>/<manifest.sourceFingerprint>.json".
struct StoredJob {
  RunpodRenderRequest request;
  WorkerManifest manifest;
  RunpodJob job;
  std::string pod_name;
  std::string worker_image;
  std::optional<BootstrapSpec> bootstrap;
  std::string created_at;
  std::optional<std::string> started_at;
  std::filesystem::path output_path;

  static constexpr auto json_record() {
    using R = StoredJob;
    namespace j = json;
    return j::record<R>("StoredJob", j::UnknownKeys::skip, j::required("request", &R::request),
                        j::required("manifest", &R::manifest), j::required("job", &R::job),
                        j::required("podName", &R::pod_name),
                        j::required("workerImage", &R::worker_image),
                        j::defaulted("bootstrap", &R::bootstrap),
                        j::required("createdAt", &R::created_at),
                        j::optional("startedAt", &R::started_at),
                        j::required("outputPath", &R::output_path));
  }
  bool operator==(const StoredJob&) const = default;
};

// ---- Status -------------------------------------------------------------------------------
bool deserialize_runpod_job_status(json::JsonTextReader& reader, RunpodJobStatus& out);
// A wire name to its status, or "unknown variant `{}`, expected one of ..." with the ten names.
std::expected<RunpodJobStatus, std::string> match_runpod_job_status_name(std::string_view name);
Result<void> write_runpod_job_status_file(json::ByteSink& file, RunpodJobStatus status);
void write_runpod_job_status_buffer(std::string& out, RunpodJobStatus status);

// ---- RunpodJob ----------------------------------------------------------------------------
bool deserialize_runpod_job(json::JsonTextReader& reader, RunpodJob& out);
// All 21 keys, none as null. Fails only for an output path that is not valid UTF-8 (and, for the
// file form, a refused write).
Result<void> write_runpod_job_file(json::ByteSink& file, const RunpodJob& value);
Result<void> write_runpod_job_buffer(std::string& out, const RunpodJob& value);

// ---- StoredJob ----------------------------------------------------------------------------
bool deserialize_stored_job(json::JsonTextReader& reader, StoredJob& out);
// The whole content of a receipt file (bytes); white space only may follow the record.
json::ReadResult<StoredJob> read_stored_job_text(std::string_view bytes);
// Compact, all nine keys, none as null, nothing after the closing brace.
Result<void> write_stored_job_file(json::ByteSink& file, const StoredJob& value);
Result<void> write_stored_job_buffer(std::string& out, const StoredJob& value);

// Replaces the receipt at `target` atomically: writes a sibling ".runpod-receipt-<uuid>.tmp",
// flushes it to disk, renames it over the target in one step and flushes the folder, so a receipt
// is always in place while a paid job runs. On failure the temporary is removed, the previous
// receipt stays, and the error carries the context "persist Runpod job receipt".
Result<void> write_runpod_receipt(const std::filesystem::path& target, const StoredJob& job);

}  // namespace qv
