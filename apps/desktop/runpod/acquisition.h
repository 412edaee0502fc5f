#pragma once
// The first phase of a cloud run: the job's Pod. A known Pod id is kept; a Pod that carries the
// receipt's name is adopted; otherwise a Pod is created along the GPU ladder, waiting for capacity
// (passes 600 s apart, six hours at most) and resolving an uncertain create answer by looking for
// the Pod by name for 120 s. Every accepted Pod has its GPU and rate verified and is saved in the
// receipt before the run goes on, so a restarted run continues on the same Pod.
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/bridge/app_handle.h"
#include "apps/desktop/core/clock.h"
#include "apps/desktop/core/error.h"
#include "apps/desktop/json/json.h"
#include "apps/desktop/net/http_client.h"
#include "apps/desktop/records/cloud_job.h"
#include "apps/desktop/runpod/pod_lookup.h"

namespace qv::runpod {

inline constexpr std::string_view kNoCapacity = "RUNPOD_NO_CAPACITY";
inline constexpr std::string_view kAmbiguousMarker = "RUNPOD_STATE_AMBIGUOUS";
inline constexpr std::string_view kCancelled = "cloud render was cancelled";
inline constexpr std::chrono::seconds kCapacityPassInterval{600};
inline constexpr int64_t kCapacityLimitSeconds = 21'599;  // more than this after a pass ends the wait
inline constexpr std::chrono::seconds kNameSearchWindow{120};
inline constexpr std::chrono::seconds kNameSearchInterval{5};
// The time a job's Pod may run, counted from the Pod's creation (or the job's first start when the
// Pod gives no time): its readiness, then its render, then the download, 50 minutes in all (the
// bounded maximum the creator approved). Each run's own windows apply as well.
inline constexpr std::chrono::seconds kReadinessBudget{900};
inline constexpr std::chrono::seconds kRenderBudget{900 + 1920};
inline constexpr std::chrono::seconds kBoundedMaximumTime{3000};

// What one run works with; owned by the conductor and lent to the run.
struct RunContext {
  bridge::AppHandle app;
  std::string fingerprint;
  const net::HttpClient* client = nullptr;
  std::string api_key;
  std::string job_token;
  ProviderEndpoints endpoints = ProviderEndpoints::runpod();
  Clock* clock = &system_clock();
  // Set while a Pod of the job may exist whose id the run does not know: after an uncertain create
  // answer, or a Pod of the job without a usable id. The conductor then cannot certify its absence.
  bool pod_may_exist_unknown = false;
  // Set by the conductor when the receipt shows that an earlier run may have sent a create request
  // whose Pod it never recorded: a Pod of the job's name may exist, or be listed only later.
  bool create_may_have_been_sent = false;
  // The worker had answered in an earlier run (the job had got past the hand-over).
  bool worker_was_ready = false;
  // Where the job's time budget counts from, once its Pod is known; none: no budget is applied.
  std::optional<SystemTime> budget_origin;
};

// Where a job's time budget counts from: the receipt's startedAt (the Pod's creation), but never
// before the receipt's createdAt (the job's first start), which stands in when there is none.
std::optional<SystemTime> job_budget_origin(const StoredJob& receipt);
// True once `budget` has passed since the run's budget origin (never without an origin).
bool budget_spent(const RunContext& run, std::chrono::seconds budget);

// Fails with "cloud render was cancelled" once a cancel is recorded (or with the check's error).
Result<void> cancellation_check(const RunContext& run);

// One create request for one GPU type: the created Pod object, "RUNPOD_NO_CAPACITY", or the
// creation failure ("Runpod Pod creation failed ({status}, {category})").
Result<json::Value> create_runpod_pod(const RunContext& run, const StoredJob& receipt, std::string_view gpu_type);

// Looks for the Pod of `pod_name` for up to 120 s (monotonic), every 5 s.
Result<std::optional<json::Value>> find_pod_after_ambiguous_create(const net::HttpClient& client, std::string_view key,
                                                                   std::string_view rest_base, std::string_view pod_name,
                                                                   Clock& clock);

// Steps to the hand-over: afterwards the slot names the job's Pod, the receipt is `starting` and
// the answer is the Pod's worker base address. On failure the slot names the Pod to delete, if any.
Result<std::string> acquire_cloud_pod(RunContext& run, std::optional<std::string>& pod_slot, StoredJob& receipt);

}  // namespace qv::runpod
