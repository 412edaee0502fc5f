#pragma once
// Holds a Pod the provider handed over against the approved GPU and the approved hourly cap.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/core/error.h"
#include "apps/desktop/json/json.h"
#include "apps/desktop/net/http_client.h"
#include "apps/desktop/records/cloud_request.h"

namespace qv::runpod {

struct AllocatedPod {
  std::string pod_id;
  uint32_t hourly_rate_cents = 0;
  std::string gpu;
  bool operator==(const AllocatedPod&) const = default;
};

inline constexpr std::string_view kPodGpuQuery =
    "query PodGpu($podId: String!) { pod(input: { podId: $podId }) { machine { gpuTypeId } } }";

// Dollars per hour (a JSON number or a decimal text) as whole cents, rounded up; none when unusable.
std::optional<uint32_t> hourly_rate_cents(const json::Value* value);

Result<AllocatedPod> parse_allocated_pod(const json::Value& pod, const RunpodRenderRequest& request,
                                         const std::optional<std::string>& approved_gpu,
                                         const std::optional<std::string>& learned_gpu);
// Asks the provider for the GPU type only when the Pod object names none.
Result<AllocatedPod> verify_allocated_gpu(const net::HttpClient& client, std::string_view key,
                                          std::string_view graphql_url, const json::Value& pod,
                                          const RunpodRenderRequest& request,
                                          const std::optional<std::string>& approved_gpu);

}  // namespace qv::runpod
