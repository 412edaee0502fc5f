#pragma once
// What a cloud job asks the provider for: the GPU ladder, the Pod create body with its
// environment and, for a bundle deployment, the bootstrap script the Pod runs.
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/json/json.h"
#include "apps/desktop/records/cloud_job.h"

namespace qv::runpod {

inline constexpr std::string_view kMaxJobSeconds = "1800";
inline constexpr std::string_view kPodTtlSeconds = "2100";

std::vector<std::string> cloud_gpu_ladder(const RunpodRenderRequest& request);

// The bootstrap script with its two placeholders, "__BUNDLE_URL__" and "__BUNDLE_SHA__". Its three
// python3 programs stand between "<<'STOP_POD_PY'", "<<'DOWNLOAD_PY'", "<<'UNPACK_PY'" and their
// end lines, so each can be run on its own.
std::string_view bootstrap_script_template();
std::string fill_bootstrap_script(const BootstrapSpec& bootstrap);

// The members in ascending key order (the value tree's order); compact text via json::to_json_text.
json::Value build_pod_create_body(const StoredJob& receipt, std::string_view token, std::string_view gpu_type);

}  // namespace qv::runpod
