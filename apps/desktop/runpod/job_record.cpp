/*
 * Shared helpers for cloud job records: cutting text by Unicode scalar values, classifying
 * statuses and their progress percentages, computing the edit's duration from a worker manifest,
 * and two receipt setters. Both setters stamp updated_at from the given clock and save through
 * save_runpod_receipt. Only mark_conductor_failed loads the stored receipt itself, and it does so
 * under lock_receipt.
 */
#include "apps/desktop/runpod/job_record.h"

#include "apps/desktop/core/text.h"
#include "apps/desktop/runpod/receipt_store.h"

namespace qv::runpod {

std::string first_scalars(std::string_view text, size_t n) {
  size_t pos = 0;
  // decode_utf8_at moves pos past one scalar per step, so the cut never splits a multi-byte
  // sequence; text with fewer than n scalars comes back whole.
  for (size_t count = 0; count < n && pos < text.size(); ++count) decode_utf8_at(text, pos);
  return std::string(text.substr(0, pos));
}

std::string bounded_text(std::string_view text) {
  if (count_scalars(text) <= kMaxErrorTextScalars) return std::string(text);
  // 4095 scalars plus the one-scalar ellipsis keep the result at exactly 4096 scalars.
  return first_scalars(text, kMaxErrorTextScalars - 1) + "\u2026";
}

std::string bounded_error_text(const Error& error) { return bounded_text(error.text()); }

bool is_final_status(RunpodJobStatus status) {
  return status == RunpodJobStatus::completed || status == RunpodJobStatus::failed ||
         status == RunpodJobStatus::cancelled;
}

bool is_settled(const RunpodJob& job) { return is_final_status(job.status) && job.termination_verified; }

// Statuses with no value here leave the saved progress_percent untouched in set_cloud_job_status.
std::optional<uint8_t> status_progress_percent(RunpodJobStatus status) {
  switch (status) {
    case RunpodJobStatus::preflighting: return 0;
    case RunpodJobStatus::waiting_capacity: return 2;
    case RunpodJobStatus::starting: return 5;
    case RunpodJobStatus::uploading: return 10;
    case RunpodJobStatus::rendering: return 25;
    case RunpodJobStatus::downloading: return 90;
    case RunpodJobStatus::completed: return 100;
    default: return std::nullopt;
  }
}

uint32_t original_duration_seconds(const WorkerManifest& manifest) {
  if (manifest.automatic_retiming) return manifest.automatic_retiming->original_duration_seconds;
  uint64_t sum = 0;
  for (const SceneManifest& scene : manifest.scenes) sum += scene.duration_seconds;
  // For example, scenes of 10, 8 and 6 seconds sum to 24 with two boundaries, giving 22.
  const uint64_t boundaries = manifest.scenes.empty() ? 0 : manifest.scenes.size() - 1;
  // Guards the unsigned subtraction: two scenes of 0 seconds would otherwise wrap around.
  if (sum < boundaries) return 0;
  const uint64_t total = sum - boundaries;
  return total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
}

Result<void> set_cloud_job_status(const bridge::AppHandle& app, StoredJob& receipt, RunpodJobStatus status,
                                  std::string_view message, Clock& clock) {
  receipt.job.status = status;
  receipt.job.progress_message = std::string(message);
  if (auto percent = status_progress_percent(status)) receipt.job.progress_percent = *percent;
  receipt.job.updated_at = rfc3339_utc(clock.now());
  return save_runpod_receipt(app, receipt);
}

Result<void> mark_conductor_failed(const bridge::AppHandle& app, std::string_view fingerprint,
                                   std::string_view failure, Clock& clock) {
  // The read and the save are one step for this fingerprint: no other saver of the studio can
  // slip its write between them.
  auto lock = lock_receipt(fingerprint);
  Result<StoredJob> loaded = load_runpod_receipt(app, fingerprint);
  if (!loaded) return fail(std::move(loaded.error()));
  StoredJob& receipt = *loaded;
  // Completed and cancelled receipts return without saving, but an already failed one is
  // overwritten with the new failure text.
  if (receipt.job.status == RunpodJobStatus::completed || receipt.job.status == RunpodJobStatus::cancelled)
    return {};
  receipt.job.status = RunpodJobStatus::failed;
  receipt.job.progress_message = "Cloud conductor failed";
  // Keeps the first 4096 scalars with no ellipsis, unlike bounded_text.
  receipt.job.last_error = first_scalars(failure, kMaxErrorTextScalars);
  receipt.job.updated_at = rfc3339_utc(clock.now());
  return save_runpod_receipt(app, receipt);
}

}  // namespace qv::runpod
