#pragma once
// Reconciliation: brings the job receipts and the provider's Pods back into agreement after
// anything that cut a cloud render short. One pass resumes every unfinished job through its
// conductor, certifies that the Pod of every finished job whose deletion was never verified is
// gone, deletes this installation's Pods that no receipt knows once they are 10 minutes old, and
// answers with the jobs of all receipts. The command and the start-up task run the same pass.
//
// A certification that fails is noted in its job's lastError and answered as the pass's failure,
// but only after every other job and the sweep had their turn. The sweep reads the receipts again
// just before each deletion and spares the Pods of jobs whose conductor lock is held, so a job
// started meanwhile keeps its Pod whatever age the provider gives it.
#include <expected>
#include <string>
#include <vector>

#include "apps/desktop/bridge/app_handle.h"
#include "apps/desktop/core/clock.h"
#include "apps/desktop/records/cloud_job.h"
#include "apps/desktop/runpod/cancel.h"
#include "apps/desktop/runpod/pod_lookup.h"

namespace qv::runpod {

// The jobs of all receipts in listing order, as stored at the end of the pass, or a rejection
// text (already bounded).
std::expected<std::vector<RunpodJob>, std::string> reconcile_cloud_jobs(
    const bridge::AppHandle& app, const ConductorStarter& ensure_conductor,
    const ProviderEndpoints& endpoints = ProviderEndpoints::runpod(), Clock& clock = system_clock());

}  // namespace qv::runpod
