/*
 * Finds Pods by name in the provider's JSON listing, reads their creation times, deletes them and
 * certifies termination. Names match as exact strings, and creation time is read from "createdAt"
 * or "created_at" as RFC 3339. certify_pod_termination loads the receipt, returns at once if
 * termination is already verified, and deletes the Pod by id, or every Pod of the job's name. It
 * then reloads the receipt under its lock, sets only termination_verified, and removes the job
 * token for a job in a final status.
 */
#include "apps/desktop/runpod/pod_lookup.h"

#include "apps/desktop/core/time.h"
#include "apps/desktop/net/endpoints/runpod.h"
#include "apps/desktop/provider_credentials/vault_access.h"
#include "apps/desktop/runpod/identity.h"
#include "apps/desktop/runpod/job_record.h"
#include "apps/desktop/runpod/provider_client.h"
#include "apps/desktop/runpod/receipt_store.h"

namespace qv::runpod {

namespace {
// "createdAt" wins when present; if it exists but is not a string, the result is nullopt without
// trying "created_at".
std::optional<SystemTime> created_time(const json::Value& pod) {
  const json::Value* member = pod.find("createdAt");
  if (member == nullptr) member = pod.find("created_at");
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return parse_rfc3339(member->as_string());
}
}  // namespace

ProviderEndpoints ProviderEndpoints::runpod() {
  return {std::string(net::runpod::kRestBase), std::string(net::runpod::kGraphqlUrl)};
}

// Pods with no string name are skipped. A second match fails even if it repeats the first, and no
// match gives an empty optional.
Result<std::optional<json::Value>> match_pod_by_name(const std::vector<json::Value>& pods, std::string_view name) {
  std::optional<json::Value> found;
  for (const json::Value& pod : pods) {
    const json::Value* pod_name = pod.find("name");
    if (pod_name == nullptr || !pod_name->is_string() || pod_name->as_string() != name) continue;
    if (found) return fail(std::string(kMultiplePods));
    found = pod;
  }
  return found;
}

// The time is reformatted in UTC, so either key spelling and any offset come out in one form.
std::optional<std::string> pod_created_at(const json::Value& pod) {
  const std::optional<SystemTime> at = created_time(pod);
  if (!at) return std::nullopt;
  return rfc3339_utc(*at);
}

// Age is truncated to whole seconds, so a Pod 599.9 s old gives 599 and is not yet a stray. A
// missing or unreadable time, or one in the future, gives false.
bool is_stray_pod_old_enough(const json::Value& pod, Clock& clock) {
  const std::optional<SystemTime> at = created_time(pod);
  if (!at) return false;
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(clock.now() - *at).count();
  return age >= kStrayPodAgeSeconds;
}

Result<void> certify_pod_termination(const bridge::AppHandle& app, std::string_view fingerprint,
                                     const ProviderEndpoints& endpoints, Clock& clock) {
  // This first load only decides whether work is needed and supplies the Pod id or name; no lock
  // is held during the network deletions.
  Result<StoredJob> receipt = load_runpod_receipt(app, fingerprint);
  if (!receipt) return fail(std::move(receipt.error()));
  // An already verified receipt returns before the HTTP client or API key is loaded.
  if (receipt->job.termination_verified) return {};
  Result<net::HttpClient> client = runpod_http_client();
  if (!client) return fail(std::move(client.error()));
  Result<std::string> key = credentials::load_runpod_api_key();
  if (!key) return fail(std::move(key.error()));

  if (receipt->job.pod_id) {
    Result<void> deleted = delete_and_verify_pod(*client, *key, endpoints.rest_base, *receipt->job.pod_id, clock);
    if (!deleted) return fail(std::move(deleted.error()));
  } else {
    // Without an id every Pod of the job's name goes: a create may have made one, or more.
    Result<void> deleted = list_and_delete_pods_named(*client, *key, endpoints.rest_base, receipt->pod_name, clock);
    if (!deleted) return fail(std::move(deleted.error()));
  }
  // Only the one field changes, on the receipt as it stands now: another saver may have written
  // since the load above.
  auto lock = lock_receipt(fingerprint);
  // The reload under the lock picks up whatever another saver wrote since the first load, so only
  // the flag changes.
  Result<StoredJob> current = load_runpod_receipt(app, fingerprint);
  if (!current) return fail(std::move(current.error()));
  if (!current->job.termination_verified) {
    current->job.termination_verified = true;
    if (Result<void> saved = save_runpod_receipt(app, *current); !saved) return saved;
  }
  // A finished job whose Pod is proven gone needs its one-job token no more.
  if (is_final_status(current->job.status)) delete_job_token(fingerprint);
  return {};
}

namespace {
bool is_named(const json::Value& pod, std::string_view name) {
  const json::Value* pod_name = pod.find("name");
  return pod_name != nullptr && pod_name->is_string() && pod_name->as_string() == name;
}
}  // namespace

// Each match adds the bool as 1, others as 0.
size_t count_pods_named(const std::vector<json::Value>& pods, std::string_view name) {
  size_t n = 0;
  for (const json::Value& pod : pods) n += is_named(pod, name);
  return n;
}

Result<void> list_and_delete_pods_named(const net::HttpClient& client, std::string_view key,
                                        std::string_view rest_base, std::string_view name, Clock& clock) {
  Result<std::vector<json::Value>> pods = list_runpod_pods(client, key, rest_base);
  if (!pods) return fail(std::move(pods.error()));
  return delete_pods_named(client, key, rest_base, *pods, name, clock);
}

// Failures are collected in listing order and only the first is returned; later ones are dropped.
Result<void> delete_pods_named(const net::HttpClient& client, std::string_view key, std::string_view rest_base,
                               const std::vector<json::Value>& pods, std::string_view name, Clock& clock) {
  std::optional<Error> first_failure;
  for (const json::Value& pod : pods) {
    if (!is_named(pod, name)) continue;
    const json::Value* id = pod.find("id");
    Result<void> deleted = id != nullptr && id->is_string() && is_valid_pod_id(id->as_string())
                               ? delete_and_verify_pod(client, key, rest_base, id->as_string(), clock)
                               : Result<void>(fail(std::string(kInvalidPodId)));
    if (!deleted && !first_failure) first_failure = std::move(deleted.error());
  }
  if (first_failure) return fail(std::move(*first_failure));
  return {};
}

}  // namespace qv::runpod
