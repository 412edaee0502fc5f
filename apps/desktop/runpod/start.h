#pragma once
// start_runpod_render: the one place a cloud job is born, once per source; and
// poll_runpod_render, which answers the stored job and brings an unfinished job's conductor back.
#include <expected>
#include <string>

#include "apps/desktop/bridge/app_handle.h"
#include "apps/desktop/records/cloud_job.h"

namespace qv::runpod {

std::expected<RunpodJob, std::string> start_runpod_render(const bridge::AppHandle& app,
                                                          const RunpodRenderRequest& request, bool cost_acknowledged);
std::expected<RunpodJob, std::string> poll_runpod_render(const bridge::AppHandle& app, const std::string& episode_id,
                                                         const std::string& fingerprint);

}  // namespace qv::runpod
