#pragma once
// The checks of an economy image request, the page's text for a failure, the image format check
// and the cost in cents of a task answer. Pure functions.
#include <cstdint>
#include <string>
#include <string_view>

#include "apps/desktop/bridge/args.h"
#include "apps/desktop/core/error.h"
#include "apps/desktop/json/value.h"

namespace qv::runware {

inline constexpr std::string_view kModel = "runware:100@1";
inline constexpr std::string_view kGenericFailure =
    "Runware media generation failed. No project work was lost; check the provider and retry.";
inline constexpr std::string_view kUnsupportedFormat = "Runware returned an unsupported image format";
inline constexpr uint64_t kMaxImageBytes = 104'857'600;  // 100 MiB: downloads, pending and stored images

// Episode id, asset name, source revision, prompt, size and budget, in this order.
Result<void> validate_runware_request(const bridge::RunwareImageRequest& request);
// The outermost message when it names one of the Runware subjects, else kGenericFailure.
std::string runware_error_message(Error error);
// "png", "jpg" or "webp" by the leading bytes, else kUnsupportedFormat.
Result<std::string_view> sniff_runware_image(std::string_view bytes);
// The task answer's `cost` (US dollars) in whole cents: ceil(cost × 100.0) held within the 32-bit
// range; 2 when `cost` is missing or not a number.
uint32_t cost_in_cents(const json::Value* cost);

}  // namespace qv::runware
