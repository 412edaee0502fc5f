#include "apps/desktop/runpod/pod_lookup.h"

#include "apps/desktop/core/time.h"
#include "apps/desktop/net/endpoints/runpod.h"
#include "apps/desktop/provider_credentials/vault_access.h"
#include "apps/desktop/runpod/provider_client.h"
#include "apps/desktop/runpod/receipt_store.h"

namespace qv::runpod {

namespace {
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

std::optional<std::string> pod_created_at(const json::Value& pod) {
  const std::optional<SystemTime> at = created_time(pod);
  if (!at) return std::nullopt;
  return rfc3339_utc(*at);
}

bool is_stray_pod_old_enough(const json::Value& pod, Clock& clock) {
  const std::optional<SystemTime> at = created_time(pod);
  if (!at) return false;
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(clock.now() - *at).count();
  return age >= kStrayPodAgeSeconds;
}

Result<void> certify_pod_termination(const bridge::AppHandle& app, std::string_view fingerprint,
                                     const ProviderEndpoints& endpoints, Clock& clock) {
  Result<StoredJob> receipt = load_runpod_receipt(app, fingerprint);
  if (!receipt) return fail(std::move(receipt.error()));
  if (receipt->job.termination_verified) return {};
  Result<net::HttpClient> client = runpod_http_client();
  if (!client) return fail(std::move(client.error()));
  Result<std::string> key = credentials::load_runpod_api_key();
  if (!key) return fail(std::move(key.error()));

  std::optional<std::string> pod_id = receipt->job.pod_id;
  if (!pod_id) {
    Result<std::vector<json::Value>> pods = list_runpod_pods(*client, *key, endpoints.rest_base);
    if (!pods) return fail(std::move(pods.error()));
    Result<std::optional<json::Value>> match = match_pod_by_name(*pods, receipt->pod_name);
    if (!match) return fail(std::move(match.error()));
    if (*match) {
      if (const json::Value* id = (*match)->find("id"); id != nullptr && id->is_string()) pod_id = id->as_string();
    }
  }
  if (pod_id) {
    Result<void> deleted = delete_and_verify_pod(*client, *key, endpoints.rest_base, *pod_id, clock);
    if (!deleted) return fail(std::move(deleted.error()));
  }
  // Only the one field changes, on the receipt as it stands now: another saver may have written
  // since the load above.
  auto lock = lock_receipt(fingerprint);
  Result<StoredJob> current = load_runpod_receipt(app, fingerprint);
  if (!current) return fail(std::move(current.error()));
  if (current->job.termination_verified) return {};
  current->job.termination_verified = true;
  return save_runpod_receipt(app, *current);
}

}  // namespace qv::runpod
