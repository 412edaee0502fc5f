#pragma once
// The small pieces every cloud step shares: the progress that belongs to a status, the one text a
// command answers a failure with, the status setter of a running job and the conductor's failure
// mark. Both setters save through the receipt store, so a recorded cancel refuses them too.
#include <cstdint>
#include <string>
#include <string_view>

#include "apps/desktop/bridge/app_handle.h"
#include "apps/desktop/core/clock.h"
#include "apps/desktop/core/error.h"
#include "apps/desktop/records/cloud_job.h"

namespace qv::runpod {

// The longest text a cloud command answers with, in Unicode scalar values.
inline constexpr size_t kMaxErrorTextScalars = 4096;

// The chain outermost first joined by ": "; above 4,096 scalar values its first 4,095 and "…".
std::string bounded_error_text(const Error& error);
std::string bounded_text(std::string_view text);
// The first `n` scalar values of `text`.
std::string first_scalars(std::string_view text, size_t n);

bool is_final_status(RunpodJobStatus status);
// Final and its Pod's deletion verified: only then may another job of the episode start.
bool is_settled(const RunpodJob& job);
// The progress bar value set with a status; none for failed, cancelled and cancel_requested.
std::optional<uint8_t> status_progress_percent(RunpodJobStatus status);
// The edit's length before retiming: scene sum minus one second per boundary, never below 0.
uint32_t original_duration_seconds(const WorkerManifest& manifest);

// Moves the job to an in-flight status and saves it; the copy in memory keeps the new values even
// when the save fails or is refused.
Result<void> set_cloud_job_status(const bridge::AppHandle& app, StoredJob& receipt, RunpodJobStatus status,
                                  std::string_view message, Clock& clock = system_clock());
// Turns an unfinished job into a failed one ("Cloud conductor failed"); a completed or cancelled
// job is left byte for byte as it is.
Result<void> mark_conductor_failed(const bridge::AppHandle& app, std::string_view fingerprint,
                                   std::string_view failure, Clock& clock = system_clock());

}  // namespace qv::runpod
