#include "apps/desktop/runpod/reconcile.h"

#include <set>

#include "apps/desktop/provider_credentials/vault_access.h"
#include "apps/desktop/runpod/identity.h"
#include "apps/desktop/runpod/job_record.h"
#include "apps/desktop/runpod/provider_client.h"
#include "apps/desktop/runpod/receipt_store.h"

namespace qv::runpod {

namespace {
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
    (void)delete_and_verify_pod(*client, *key, endpoints.rest_base, id->as_string(), clock);  // best effort
  }
  return {};
}
}  // namespace

std::expected<std::vector<RunpodJob>, std::string> reconcile_cloud_jobs(const bridge::AppHandle& app,
                                                                        const ConductorStarter& ensure_conductor,
                                                                        const ProviderEndpoints& endpoints,
                                                                        Clock& clock) {
  Result<std::vector<StoredJob>> receipts = list_runpod_receipts(app);
  if (!receipts) return std::unexpected(bounded_error_text(receipts.error()));
  for (const StoredJob& receipt : *receipts) {
    const std::string& fingerprint = receipt.manifest.source_fingerprint;
    if (!is_final_status(receipt.job.status)) {
      if (ensure_conductor) ensure_conductor(app, fingerprint);
    } else if (!receipt.job.termination_verified) {
      Result<void> certified = certify_pod_termination(app, fingerprint, endpoints, clock);
      if (!certified) return std::unexpected(bounded_error_text(certified.error()));
    }
  }
  Result<void> swept = sweep_stray_pods(app, *receipts, endpoints, clock);
  if (!swept) return std::unexpected(bounded_error_text(swept.error()));

  Result<std::vector<StoredJob>> after = list_runpod_receipts(app);
  if (!after) return std::unexpected(bounded_error_text(after.error()));
  std::vector<RunpodJob> jobs;
  jobs.reserve(after->size());
  for (StoredJob& receipt : *after) jobs.push_back(std::move(receipt.job));
  return jobs;
}

}  // namespace qv::runpod
