#pragma once
// generate_runware_image: one economy image of an episode asset, within the episode's budget.
#include "apps/desktop/bridge/app_handle.h"
#include "apps/desktop/bridge/args.h"
#include "apps/desktop/bridge/replies.h"
#include "apps/desktop/core/error.h"

namespace qv::runware {

// Call from a task. The failure text is the one the page shows.
Result<bridge::RunwareImageResult> generate_runware_image(const bridge::AppHandle& app,
                                                          bridge::RunwareImageRequest request);

}  // namespace qv::runware
