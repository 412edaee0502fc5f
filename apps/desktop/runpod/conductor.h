#pragma once
// The cloud run and its conductor: one background task per unfinished job that carries it from
// its receipt to a published output, then always deletes the job's Pod, verifies the deletion,
// saves the final status and appends the "finished" ledger line.
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/bridge/app_handle.h"
#include "apps/desktop/core/error.h"
#include "apps/desktop/runpod/acquisition.h"

namespace qv::runpod {

inline constexpr std::string_view kAmbiguousCleanup = "Pod absence cannot be certified after an ambiguous create response";

// Pod, worker exchange and output, in order; the slot names the Pod to delete afterwards.
Result<void> run_cloud_render(RunContext& run, std::optional<std::string>& pod_slot, StoredJob& receipt);

// Makes sure one conductor runs for the job (in this process or another) and returns at once.
// Never fails and never reports: the next call tries again.
void ensure_cloud_conductor(const bridge::AppHandle& app, std::string_view fingerprint);

// Waits until every conductor started in this process has ended.
void wait_for_cloud_conductors();

// The conductor's work for one job, given its lease (exposed for tests with a fake clock).
void conduct_cloud_job(const bridge::AppHandle& app, const std::string& fingerprint, Clock& clock,
                       const ProviderEndpoints& endpoints = ProviderEndpoints::runpod());

}  // namespace qv::runpod
