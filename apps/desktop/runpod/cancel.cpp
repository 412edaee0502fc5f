#include "apps/desktop/runpod/cancel.h"

#include <optional>

#include "apps/desktop/core/time.h"
#include "apps/desktop/provider_credentials/vault_access.h"
#include "apps/desktop/runpod/identity.h"
#include "apps/desktop/runpod/job_record.h"
#include "apps/desktop/runpod/provider_client.h"
#include "apps/desktop/runpod/receipt_store.h"

namespace qv::runpod {

namespace {
// Re-reads the stored receipt under its lock, lets `change` touch the cancel's own fields and
// saves it; the saved receipt, or its bounded failure text.
template <typename Change>
std::expected<StoredJob, std::string> resave(const bridge::AppHandle& app, std::string_view fingerprint,
                                             Change change) {
  auto lock = lock_receipt(fingerprint);
  Result<StoredJob> current = load_runpod_receipt(app, fingerprint);
  if (!current) return std::unexpected(bounded_error_text(current.error()));
  change(current->job);
  Result<void> saved = save_runpod_receipt(app, *current);
  if (!saved) return std::unexpected(bounded_error_text(saved.error()));
  return std::move(*current);
}
}  // namespace

std::expected<RunpodJob, std::string> cancel_runpod_render(const bridge::AppHandle& app,
                                                           const bridge::RunpodJobKey& key,
                                                           const ConductorStarter& ensure_conductor,
                                                           const ProviderEndpoints& endpoints, Clock& clock) {
  if (std::optional<std::string> invalid = validate_runpod_job_key(key.episode_id, key.source_fingerprint))
    return std::unexpected(std::move(*invalid));
  std::expected<StoredJob, std::string> loaded = load_runpod_job_by_key(app, key.source_fingerprint);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  if (loaded->request.episode_id != key.episode_id) return std::unexpected(std::string(kOtherEpisode));
  const std::string fingerprint = loaded->manifest.source_fingerprint;

  // From the marker on, the store refuses every save of an active status for this job.
  Result<void> marked = write_cancel_marker(app, fingerprint, clock);
  if (!marked) return std::unexpected(bounded_error_text(marked.error()));
  std::expected<StoredJob, std::string> requested = resave(app, fingerprint, [](RunpodJob& job) {
    job.status = RunpodJobStatus::cancel_requested;
    job.progress_message = std::string(kCancelRequestedMessage);
  });
  if (!requested) return std::unexpected(std::move(requested.error()));

  Result<net::HttpClient> client = runpod_http_client();
  if (!client) return std::unexpected(bounded_error_text(client.error()));
  Result<std::string> api_key = credentials::load_runpod_api_key();
  if (!api_key) return std::unexpected(api_key.error().text());

  // The receipt as just saved: a Pod id the conductor recorded after the first read is used.
  if (const std::optional<std::string> pod_id = requested->job.pod_id) {
    Result<void> deleted = delete_and_verify_pod(*client, *api_key, endpoints.rest_base, *pod_id, clock);
    if (!deleted) return std::unexpected(bounded_error_text(deleted.error()));
  } else {
    Result<std::vector<json::Value>> pods = list_runpod_pods(*client, *api_key, endpoints.rest_base);
    if (!pods) return std::unexpected(bounded_error_text(pods.error()));
    if (count_pods_named(*pods, requested->pod_name) == 0) {
      if (ensure_conductor) ensure_conductor(app, fingerprint);
      return std::move(requested->job);
    }
    // Every Pod of the job's name goes: an interrupted create may have left more than one.
    Result<void> deleted = delete_pods_named(*client, *api_key, endpoints.rest_base, *pods, requested->pod_name, clock);
    if (!deleted) return std::unexpected(bounded_error_text(deleted.error()));
  }
  std::expected<StoredJob, std::string> cancelled = resave(app, fingerprint, [&clock](RunpodJob& job) {
    job.status = RunpodJobStatus::cancelled;
    job.progress_message = std::string(kCancelledMessage);
    job.termination_verified = true;
    job.updated_at = rfc3339_utc(clock.now());
  });
  if (!cancelled) return std::unexpected(std::move(cancelled.error()));
  delete_job_token(fingerprint);
  return std::move(cancelled->job);
}

}  // namespace qv::runpod
