#pragma once
// preflight_runpod_render: whether a cloud render can start now and the most it can cost, before
// anything is paid for. Creates no Pod, receipt or token; at most the receipt folder and the
// installation owner id.
#include <string>

#include "apps/desktop/bridge/app_handle.h"
#include "apps/desktop/bridge/replies.h"
#include "apps/desktop/core/error.h"
#include "apps/desktop/records/cloud_request.h"

namespace qv::runpod {

inline constexpr std::string_view kReadyMessage = "Runpod is configured; no Pod is created until you confirm";
inline constexpr std::string_view kSavedReceiptMessage = "A saved cloud receipt must be resumed before starting";
inline constexpr std::string_view kPriorReceiptMessage =
    "A prior cloud receipt ({}) for this episode must be reconciled before the range-policy upgrade can start";
inline constexpr std::string_view kMatchingPodMessage = "An existing cloud receipt or Pod must be reconciled before starting";
inline constexpr std::string_view kDeploymentMessage =
    "Cloud worker deployment is not configured as either a public immutable image ({}) or a verified "
    "content-addressed bundle ({} + {})";
inline constexpr std::string_view kCostCapMessage = "The approved total cost cap is below the bounded worst case";
inline constexpr std::string_view kBalanceMessage =
    "Runpod balance must retain the $10 production buffer after the bounded maximum";

// Whole cents of 50 minutes at the hourly cap, rounded up (22 gives 19, 100 gives 84).
uint32_t bounded_maximum_cents(uint32_t max_hourly_rate_cents);
// The balance keeps $10 after the bounded maximum.
bool balance_keeps_buffer(double balance_usd, uint32_t bounded_maximum_cents);

// The reply, or a rejection text (already bounded).
std::expected<bridge::RunpodPreflightResult, std::string> preflight_runpod_render(const bridge::AppHandle& app,
                                                                                  const RunpodRenderRequest& request);

}  // namespace qv::runpod
