/*
 * Answers a preflight before a cloud render without starting it. It plans the render, computes the
 * bounded maximum cost and reports the fingerprint, job id, GPU ladder and retiming. A saved
 * receipt for this fingerprint, or an unsettled one for the same episode, returns early with a
 * message, before any network call. Otherwise it loads the key, queries the balance, lists Pods
 * and verifies the deployment. ready needs all four checks to pass, and the message names the
 * first failing one in the order Pod, deployment, cap, balance.
 */
#include "apps/desktop/runpod/preflight.h"

#include <sys/stat.h>

#include <cmath>

#include "apps/desktop/core/fill.h"
#include "apps/desktop/net/endpoints/runpod.h"
#include "apps/desktop/provider_credentials/vault_access.h"
#include "apps/desktop/runpod/deployment.h"
#include "apps/desktop/runpod/identity.h"
#include "apps/desktop/runpod/job_record.h"
#include "apps/desktop/runpod/plan.h"
#include "apps/desktop/runpod/pod_lookup.h"
#include "apps/desktop/runpod/pod_request.h"
#include "apps/desktop/runpod/provider_client.h"
#include "apps/desktop/runpod/receipt_store.h"

namespace qv::runpod {

// This is the hourly rate over 3000 seconds, rounded up to a whole cent and widened to 64 bits
// before multiplying: 19 cents gives 57000/3600 = 15.83, which rounds up to 16.
uint32_t bounded_maximum_cents(uint32_t max_hourly_rate_cents) {
  return static_cast<uint32_t>((static_cast<uint64_t>(max_hourly_rate_cents) * 3000 + 3599) / 3600);
}

bool balance_keeps_buffer(double balance_usd, uint32_t bounded_maximum_cents) {
  // Compared in whole cents, so 10.19 dollars is exactly the buffer of a 19-cent maximum.
  const double balance_cents = std::round(balance_usd * 100.0 * 1000.0) / 1000.0;
  // The buffer is 1000 cents above the maximum: 10.16 dollars against a 16-cent maximum gives 1016
  // ≥ 1016, true.
  return balance_cents >= static_cast<double>(bounded_maximum_cents) + 1000.0;
}

std::expected<bridge::RunpodPreflightResult, std::string> preflight_runpod_render(const bridge::AppHandle& app,
                                                                                  const RunpodRenderRequest& request) {
  using Reply = bridge::RunpodPreflightResult;
  Result<WorkerManifest> plan = plan_cloud_render(request);
  if (!plan) return std::unexpected(bounded_error_text(plan.error()));
  // A failed identity is not an error here; it only leaves verified false, so the reply asks for
  // deployment settings.
  Result<DeploymentIdentity> identity = deployment_identity(plan->deployment);
  const uint32_t maximum = bounded_maximum_cents(request.max_hourly_rate_cents);

  Reply reply;
  reply.estimated_maximum_cents = maximum;
  reply.source_fingerprint = plan->source_fingerprint;
  reply.job_id = plan->job_id;
  reply.gpu_ladder = cloud_gpu_ladder(request);
  reply.retimed = plan->automatic_retiming.has_value();
  if (plan->automatic_retiming) reply.retiming_message = plan->automatic_retiming->message;

  Result<std::filesystem::path> dir = runpod_receipt_dir(app);
  if (!dir) return std::unexpected(bounded_error_text(dir.error()));
  struct stat st {};
  // lstat tests only that some entry exists at the receipt path; a symlink counts without being
  // followed.
  if (::lstat(runpod_receipt_path(*dir, plan->source_fingerprint).c_str(), &st) == 0) {
    reply.message = std::string(kSavedReceiptMessage);  // not read: a damaged receipt counts as saved
    return reply;
  }
  Result<std::vector<StoredJob>> receipts = list_runpod_receipts(app);
  if (!receipts) return std::unexpected(bounded_error_text(receipts.error()));
  // An unsettled receipt with another fingerprint for the same episode also blocks, and the
  // message names that fingerprint.
  if (const StoredJob* prior = find_unsettled_episode_receipt(*receipts, request.episode_id, plan->source_fingerprint)) {
    reply.message = fill(kPriorReceiptMessage, prior->manifest.source_fingerprint);
    return reply;
  }

  Result<std::string> key = credentials::load_runpod_api_key();
  if (!key) return std::unexpected(key.error().text());
  Result<net::HttpClient> client = runpod_http_client();
  if (!client) return std::unexpected(bounded_error_text(client.error()));
  Result<double> balance = query_runpod_balance(*client, *key, net::runpod::kGraphqlUrl);
  if (!balance) return std::unexpected(bounded_error_text(balance.error()));
  Result<std::string> pod_name = cloud_pod_name(app, plan->source_fingerprint);
  if (!pod_name) return std::unexpected(bounded_error_text(pod_name.error()));
  Result<std::vector<json::Value>> pods = list_runpod_pods(*client, *key, net::runpod::kRestBase);
  if (!pods) return std::unexpected(bounded_error_text(pods.error()));

  bool verified = false;
  if (identity) {
    Result<bool> check = std::holds_alternative<CustomImage>(*identity)
                             ? verify_ghcr_image(std::get<CustomImage>(*identity).image_name, *client)
                             : verify_bootstrap_deployment(std::get<BootstrapSpec>(*identity), *client);
    // A failed check and a negative answer both count as unverified.
    verified = check && *check;
  }
  Result<std::optional<json::Value>> match = match_pod_by_name(*pods, *pod_name);
  if (!match) return std::unexpected(bounded_error_text(match.error()));
  const bool pod_exists = match->has_value();

  // The bounded maximum is compared with the request's cost cap in cents, equal passing.
  const bool within_cap = maximum <= request.cost_cap_cents;
  const bool buffered = balance_keeps_buffer(*balance, maximum);
  reply.ready = verified && within_cap && !pod_exists && buffered;
  reply.balance_usd = *balance;
  // Fallback is offered whenever no Pod of the job's name exists, whatever the other checks found.
  reply.safe_to_fallback = !pod_exists;
  if (pod_exists) reply.message = std::string(kMatchingPodMessage);
  else if (!verified)
    reply.message = fill(kDeploymentMessage, "QUORVANE_RUNPOD_IMAGE", "QUORVANE_RUNPOD_BUNDLE_URL",
                         "QUORVANE_RUNPOD_BUNDLE_SHA256");
  else if (!within_cap) reply.message = std::string(kCostCapMessage);
  else if (!buffered) reply.message = std::string(kBalanceMessage);
  else reply.message = std::string(kReadyMessage);
  return reply;
}

}  // namespace qv::runpod
