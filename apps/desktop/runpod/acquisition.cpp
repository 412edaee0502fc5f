#include "apps/desktop/runpod/acquisition.h"

#include "apps/desktop/core/fill.h"
#include "apps/desktop/core/http_status.h"
#include "apps/desktop/core/time.h"
#include "apps/desktop/runpod/gpu_check.h"
#include "apps/desktop/runpod/job_record.h"
#include "apps/desktop/runpod/pod_request.h"
#include "apps/desktop/runpod/provider_client.h"
#include "apps/desktop/runpod/receipt_store.h"

namespace qv::runpod {

namespace {
// Passes a failure on unchanged: the run's errors are the texts its steps give.
#define QV_PASS(expr)                                                  \
  do {                                                                 \
    auto qv_pass_ = (expr);                                            \
    if (!qv_pass_) return std::unexpected(std::move(qv_pass_.error())); \
  } while (0)

// The Pod object's id when it passes the Pod id rule, else none.
std::optional<std::string> usable_id(const json::Value& pod) {
  const json::Value* id = pod.find("id");
  if (id == nullptr || !id->is_string() || !is_valid_pod_id(id->as_string())) return std::nullopt;
  return id->as_string();
}

// Step G: the verified allocation becomes the job's Pod, saved before anything else happens.
Result<void> accept_allocation(RunContext& run, std::optional<std::string>& slot, StoredJob& receipt,
                               const json::Value& pod, const std::optional<std::string>& approved_gpu,
                               const std::string& start_fallback) {
  Result<AllocatedPod> allocated = verify_allocated_gpu(*run.client, run.api_key, run.endpoints.graphql_url, pod,
                                                        receipt.request, approved_gpu);
  if (!allocated) return fail(std::move(allocated.error()));
  slot = allocated->pod_id;
  receipt.job.pod_id = allocated->pod_id;
  receipt.job.hourly_rate_cents = allocated->hourly_rate_cents;
  receipt.job.gpu_type = allocated->gpu;
  receipt.started_at = pod_created_at(pod).value_or(start_fallback);
  return save_runpod_receipt(run.app, receipt);
}

// Steps B.3, F.4 and G1: a Pod whose id is now known, checked and accepted.
Result<void> take_pod(RunContext& run, std::optional<std::string>& slot, StoredJob& receipt, const json::Value& pod,
                      const std::optional<std::string>& approved_gpu, const std::string& start_fallback) {
  slot = usable_id(pod);
  run.pod_may_exist_unknown = !slot.has_value();
  QV_PASS(cancellation_check(run));
  return accept_allocation(run, slot, receipt, pod, approved_gpu, start_fallback);
}
}  // namespace

Result<void> cancellation_check(const RunContext& run) {
  Result<bool> requested = is_cloud_cancel_requested(run.app, run.fingerprint);
  if (!requested) return fail(std::move(requested.error()));
  if (*requested) return fail(std::string(kCancelled));
  return {};
}

Result<json::Value> create_runpod_pod(const RunContext& run, const StoredJob& receipt, std::string_view gpu_type) {
  net::Request request = bounded_request("POST", run.endpoints.rest_base + "/pods");
  request.headers.push_back(bearer(run.api_key));
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = json::to_json_text(build_pod_create_body(receipt, run.job_token, gpu_type)).value_or("{}");
  QV_TRY(response, run.client->send(request), "create Runpod Pod");
  Result<std::string> body = read_runpod_body(response);
  if (!body) return fail(std::move(body.error()));
  const int status = response.status;
  if (status == 200 || status == 201) {
    auto pod = json::read_from_json_text<json::Value>(*body);
    if (!pod) return fail(json::to_error(pod.error()).context("parse created Runpod Pod"));
    return std::move(*pod);
  }
  if ((status == 400 || status == 422) && is_capacity_error(*body)) return fail(std::string(kNoCapacity));
  std::string_view category = "request rejected";
  if (status == 409 || status == 429 || (status >= 500 && status <= 599)) category = "provider state uncertain";
  else if (status == 401 || status == 403) category = "authorization";
  return fail(fill("Runpod Pod creation failed ({}, {})", http_status_text(status), category));
}

Result<std::optional<json::Value>> find_pod_after_ambiguous_create(const net::HttpClient& client, std::string_view key,
                                                                   std::string_view rest_base, std::string_view pod_name,
                                                                   Clock& clock) {
  const MonoTime deadline = clock.monotonic() + kNameSearchWindow;
  for (;;) {
    Result<std::vector<json::Value>> pods = list_runpod_pods(client, key, rest_base);
    if (!pods) return fail(std::move(pods.error()));
    Result<std::optional<json::Value>> match = match_pod_by_name(*pods, pod_name);
    if (!match) return fail(std::move(match.error()));
    if (*match) return std::move(*match);
    if (clock.monotonic() >= deadline) return std::optional<json::Value>{};
    clock.sleep_for(kNameSearchInterval);
  }
}

std::optional<SystemTime> job_budget_origin(const StoredJob& receipt) {
  const std::optional<SystemTime> created = parse_rfc3339(receipt.created_at);
  const std::optional<SystemTime> started = receipt.started_at ? parse_rfc3339(*receipt.started_at) : std::nullopt;
  // No Pod of the job is older than its receipt: a provider clock behind ours does not eat the budget.
  if (started && created) return std::max(*started, *created);
  return started ? started : created;
}

bool budget_spent(const RunContext& run, std::chrono::seconds budget) {
  return run.budget_origin && run.clock->now() >= *run.budget_origin + budget;
}

namespace {
// C: no Pod yet. A cancel still looks for a Pod an earlier run may have created; otherwise the
// ladder is walked until a Pod is accepted.
Result<void> create_cloud_pod(RunContext& run, std::optional<std::string>& slot, StoredJob& receipt) {
  Clock& clock = *run.clock;
  Result<void> check = cancellation_check(run);
  if (!check) {
    if (check.error().text() != kCancelled) return fail(std::move(check.error()));
    Result<std::optional<json::Value>> found = find_pod_after_ambiguous_create(
        *run.client, run.api_key, run.endpoints.rest_base, receipt.pod_name, clock);
    if (!found) return fail(std::move(found.error()));
    if (*found) {
      slot = usable_id(**found);
      run.pod_may_exist_unknown = !slot.has_value();
    }
    return fail(std::string(kCancelled));
  }
  QV_PASS(set_cloud_job_status(run.app, receipt, RunpodJobStatus::waiting_capacity,
                               "Waiting for an affordable Community GPU", clock));
  const MonoTime capacity_clock = clock.monotonic();
  for (;;) {
    // D: one pass over the ladder, cheapest first.
    for (const std::string& gpu : cloud_gpu_ladder(receipt.request)) {
      QV_PASS(cancellation_check(run));
      const std::string attempt_time = rfc3339_utc(clock.now());
      Result<json::Value> created = create_runpod_pod(run, receipt, gpu);
      if (created) return take_pod(run, slot, receipt, *created, gpu, attempt_time);
      if (created.error().text().find(kNoCapacity) != std::string::npos) continue;
      // F: an uncertain answer: the Pod may exist, so it is looked for by name.
      run.pod_may_exist_unknown = true;
      Result<std::optional<json::Value>> found = find_pod_after_ambiguous_create(
          *run.client, run.api_key, run.endpoints.rest_base, receipt.pod_name, clock);
      if (!found) return fail(std::move(found.error()));
      if (!*found)
        return fail(fill("RUNPOD_STATE_AMBIGUOUS: Pod create response was uncertain after reconciliation window: {}",
                         created.error().outermost()));
      return take_pod(run, slot, receipt, **found, gpu, attempt_time);
    }
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(clock.monotonic() - capacity_clock).count();
    if (waited > kCapacityLimitSeconds)
      return fail("RUNPOD_UNAVAILABLE_NO_JOB: no approved Community GPU became available within six hours");
    clock.sleep_for(kCapacityPassInterval);
  }
}
}  // namespace

Result<std::string> acquire_cloud_pod(RunContext& run, std::optional<std::string>& slot, StoredJob& receipt) {
  Clock& clock = *run.clock;
  if (!slot) {
    // B: a Pod of the job's name (made by an interrupted run) is adopted.
    Result<std::vector<json::Value>> pods = list_runpod_pods(*run.client, run.api_key, run.endpoints.rest_base);
    if (!pods) return fail(std::move(pods.error()));
    Result<std::optional<json::Value>> match = match_pod_by_name(*pods, receipt.pod_name);
    if (!match) return fail(std::move(match.error()));
    if (!*match && run.create_may_have_been_sent) {
      // An earlier run may have sent a create whose Pod the provider lists only later: it is
      // waited for before another is rented (a cancel looks for it in C instead).
      Result<bool> cancelled = is_cloud_cancel_requested(run.app, run.fingerprint);
      if (!cancelled) return fail(std::move(cancelled.error()));
      if (!*cancelled) {
        Result<std::optional<json::Value>> found = find_pod_after_ambiguous_create(
            *run.client, run.api_key, run.endpoints.rest_base, receipt.pod_name, clock);
        if (!found) return fail(std::move(found.error()));
        match = std::move(*found);
      }
    }
    if (*match) {
      QV_PASS(take_pod(run, slot, receipt, **match, std::nullopt, receipt.created_at));
    } else {
      QV_PASS(create_cloud_pod(run, slot, receipt));
    }
  }
  // H: hand-over to the Pod's service.
  if (!slot) return fail("Runpod did not return a Pod id");
  receipt.job.pod_id = *slot;
  QV_PASS(set_cloud_job_status(run.app, receipt, RunpodJobStatus::starting, "Waiting for authenticated Pod service", clock));
  return pod_proxy_url(*slot);
}

}  // namespace qv::runpod
