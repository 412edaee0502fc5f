#pragma once
// cancel_runpod_render: stops a cloud job at the creator's request. The cancellation is made
// durable first (the cancel marker, then the receipt in cancel_requested), and only then is the
// Pod deleted and its deletion verified; without a recorded Pod id, every Pod of the job's name is
// deleted (a create cut short can leave more than one). When no Pod of the job can be found, the
// job's conductor is asked to wind the job down.
//
// The cancel shares no lock with a running conductor. Each of its two saves re-reads the stored
// receipt under the fingerprint's receipt lock just before it writes and changes only the status,
// the progress message, terminationVerified and updatedAt, so what the conductor saved meanwhile
// (the Pod id, the rate, the accrued cost, the last error) is kept.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "apps/desktop/bridge/app_handle.h"
#include "apps/desktop/bridge/args.h"
#include "apps/desktop/core/clock.h"
#include "apps/desktop/records/cloud_job.h"
#include "apps/desktop/runpod/pod_lookup.h"

namespace qv::runpod {

inline constexpr std::string_view kCancelRequestedMessage = "Cancellation requested";
inline constexpr std::string_view kCancelledMessage = "Cloud render cancelled and Pod deletion verified";
inline constexpr std::string_view kOtherEpisode = "Runpod receipt does not belong to this episode";

// Makes sure the job's conductor runs (the conductor guard); returns at once and reports nothing.
using ConductorStarter = std::function<void(const bridge::AppHandle& app, std::string_view fingerprint)>;

// The job as saved last, or a rejection text (already bounded).
std::expected<RunpodJob, std::string> cancel_runpod_render(const bridge::AppHandle& app,
                                                           const bridge::RunpodJobKey& key,
                                                           const ConductorStarter& ensure_conductor,
                                                           const ProviderEndpoints& endpoints = ProviderEndpoints::runpod(),
                                                           Clock& clock = system_clock());

}  // namespace qv::runpod
