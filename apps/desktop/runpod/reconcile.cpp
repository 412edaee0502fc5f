#include "apps/desktop/runpod/reconcile.h"

#include <set>

#include "apps/desktop/provider_credentials/vault_access.h"
#include "apps/desktop/runpod/conductor_guard.h"
#include "apps/desktop/runpod/identity.h"
#include "apps/desktop/runpod/job_record.h"
#include "apps/desktop/runpod/provider_client.h"
#include "apps/desktop/runpod/receipt_store.h"

namespace qv::runpod {

namespace {
// True when no receipt now names the Pod and no other conductor holds a lock of a job whose Pod
// name it is: read afresh just before a deletion, so a job started meanwhile (in this process or
// another) keeps its Pod whatever the provider says of its age.
bool still_unknown(const bridge::AppHandle& app, const std::string& prefix, const std::string& name) {
  Result<std::vector<StoredJob>> receipts = list_runpod_receipts(app);
  if (!receipts) return false;
  for (const StoredJob& receipt : *receipts)
    if (receipt.pod_name == name) return false;
  return !any_conductor_lock_held_for(app, std::string_view(name).substr(prefix.size()));
}

// The best-effort sweep of this installation's forgotten Pods: skipped without a word when the
// key, the client or the Pod list is missing; fails only when the owner id cannot be had.
Result<void> sweep_stray_pods(const bridge::AppHandle& app, const std::vector<StoredJob>& receipts,
                              const ProviderEndpoints& endpoints, Clock& clock) {
  Result<std::string> key = credentials::load_runpod_api_key();
  if (!key) return {};
  Result<net::HttpClient> client = runpod_http_client();
  if (!client) return {};
  Result<std::vector<json::Value>> pods = list_runpod_pods(*client, *key, endpoints.rest_base);
  if (!pods) return {};
  Result<std::string> owner = installation_owner_id(app);
  if (!owner) return fail(std::move(owner.error()));

  const std::string prefix = "quorvane-" + *owner + "-";
  std::set<std::string, std::less<>> known;
  for (const StoredJob& receipt : receipts) known.insert(receipt.pod_name);
  for (const json::Value& pod : *pods) {
    const json::Value* name = pod.find("name");
    if (name == nullptr || !name->is_string() || !name->as_string().starts_with(prefix)) continue;
    if (known.contains(name->as_string())) continue;
    const json::Value* id = pod.find("id");
    if (id == nullptr || !id->is_string() || !is_valid_pod_id(id->as_string())) continue;
    if (!is_stray_pod_old_enough(pod, clock)) continue;
    if (!still_unknown(app, prefix, name->as_string())) continue;
    (void)delete_and_verify_pod(*client, *key, endpoints.rest_base, id->as_string(), clock);  // best effort
  }
  return {};
}

// Notes on the job that its Pod's termination could not be proven this time (replacing an earlier
// such note, so passes do not pile them up).
void record_certification_failure(const bridge::AppHandle& app, std::string_view fingerprint, const Error& failure) {
  static constexpr std::string_view kNote = "; Pod termination could not be certified: ";
  auto lock = lock_receipt(fingerprint);
  Result<StoredJob> current = load_runpod_receipt(app, fingerprint);
  if (!current || current->job.termination_verified) return;
  std::string earlier = current->job.last_error.value_or("");
  if (const size_t at = earlier.find(kNote); at != std::string::npos) earlier.resize(at);
  current->job.last_error = first_scalars(earlier + std::string(kNote) + failure.text(), kMaxErrorTextScalars);
  (void)save_runpod_receipt(app, *current);
}
}  // namespace

std::expected<std::vector<RunpodJob>, std::string> reconcile_cloud_jobs(const bridge::AppHandle& app,
                                                                        const ConductorStarter& ensure_conductor,
                                                                        const ProviderEndpoints& endpoints,
                                                                        Clock& clock) {
  Result<std::vector<StoredJob>> receipts = list_runpod_receipts(app);
  if (!receipts) return std::unexpected(bounded_error_text(receipts.error()));
  // A Pod that will not go is noted on its job and reported, but every other job and the sweep
  // still get their turn.
  std::optional<Error> first_failure;
  for (const StoredJob& receipt : *receipts) {
    const std::string& fingerprint = receipt.manifest.source_fingerprint;
    if (!is_final_status(receipt.job.status)) {
      if (ensure_conductor) ensure_conductor(app, fingerprint);
    } else if (!receipt.job.termination_verified) {
      Result<void> certified = certify_pod_termination(app, fingerprint, endpoints, clock);
      if (!certified) {
        record_certification_failure(app, fingerprint, certified.error());
        if (!first_failure) first_failure = std::move(certified.error());
      }
    }
  }
  Result<void> swept = sweep_stray_pods(app, *receipts, endpoints, clock);
  if (!swept) return std::unexpected(bounded_error_text(swept.error()));
  if (first_failure) return std::unexpected(bounded_error_text(*first_failure));

  Result<std::vector<StoredJob>> after = list_runpod_receipts(app);
  if (!after) return std::unexpected(bounded_error_text(after.error()));
  std::vector<RunpodJob> jobs;
  jobs.reserve(after->size());
  for (StoredJob& receipt : *after) jobs.push_back(std::move(receipt.job));
  return jobs;
}

}  // namespace qv::runpod
