/*
 * Checks a Pod object returned by the provider against the approved GPU and the request's hourly
 * cap, producing an AllocatedPod of id, rate in cents and GPU name. verify_allocated_gpu takes the
 * GPU name from the Pod object when it has one. Otherwise it posts kPodGpuQuery to the GraphQL
 * endpoint and passes the returned machine.gpuTypeId on as the learned GPU. parse_allocated_pod
 * then runs every check, using hourly_rate_cents to turn each dollar rate into whole cents.
 */
#include "apps/desktop/runpod/gpu_check.h"

#include <charconv>
#include <cmath>

#include "apps/desktop/core/fill.h"
#include "apps/desktop/core/http_status.h"
#include "apps/desktop/runpod/provider_client.h"

namespace qv::runpod {

namespace {
// Prefers /gpu/displayName and falls back to /machine/gpuDisplayName; a non-null result may still
// be a non-string, which callers check.
const json::Value* gpu_name_member(const json::Value& pod) {
  if (const json::Value* v = json_pointer(pod, "/gpu/displayName")) return v;
  return json_pointer(pod, "/machine/gpuDisplayName");
}

// None when id is absent, not a string or rejected by is_valid_pod_id, so every later step works
// only with a checked id.
std::optional<std::string> pod_id_of(const json::Value& pod) {
  const json::Value* id = pod.find("id");
  if (id == nullptr || !id->is_string() || !is_valid_pod_id(id->as_string())) return std::nullopt;
  return id->as_string();
}
}  // namespace

std::optional<uint32_t> hourly_rate_cents(const json::Value* value) {
  if (value == nullptr) return std::nullopt;
  double dollars = 0;
  if (value->is_number()) {
    dollars = value->number_as_float();
  } else if (value->is_string()) {
    const std::string& text = value->as_string();
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, dollars);
    // from_chars must consume the whole text, so "0.5x" stops early and is refused; the empty
    // check refuses "".
    if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // NaN and infinity are refused here, including those parsed from text such as "inf".
  if (!std::isfinite(dollars)) return std::nullopt;
  // Rounds up to the next cent: 0.341 dollars gives 34.1, then 35 cents. Zero and negative rates
  // give 0, and anything at or above UINT32_MAX saturates there.
  const double cents = std::ceil(dollars * 100.0);
  if (cents <= 0) return 0u;
  if (cents >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(cents);
}

Result<AllocatedPod> parse_allocated_pod(const json::Value& pod, const RunpodRenderRequest& request,
                                         const std::optional<std::string>& approved_gpu,
                                         const std::optional<std::string>& learned_gpu) {
  std::optional<std::string> id = pod_id_of(pod);
  if (!id) return fail(std::string(kInvalidPodId));
  std::optional<std::string> gpu;
  // A string GPU name in the Pod itself wins over learned_gpu; a non-string name counts as absent.
  if (const json::Value* named = gpu_name_member(pod); named != nullptr && named->is_string()) gpu = named->as_string();
  else gpu = learned_gpu;
  if (!gpu) return fail("Runpod did not report allocated GPU type");
  // With no approved GPU, any reported GPU is accepted.
  if (approved_gpu && *gpu != *approved_gpu) return fail(fill("Runpod allocated {} instead of the approved GPU", *gpu));
  std::optional<uint32_t> base = hourly_rate_cents(pod.find("costPerHr"));
  if (!base) return fail("Runpod did not report costPerHr");
  // A missing or unusable adjusted rate falls back to the base, and the higher of the two is held
  // against the cap: base 39 and adjusted 44 give 44.
  const uint32_t adjusted = hourly_rate_cents(pod.find("adjustedCostPerHr")).value_or(*base);
  const uint32_t rate = std::max(*base, adjusted);
  if (rate > request.max_hourly_rate_cents) return fail(fill("Runpod returned {} cents/hour, above the approved cap", rate));
  return AllocatedPod{*id, rate, *gpu};
}

Result<AllocatedPod> verify_allocated_gpu(const net::HttpClient& client, std::string_view key,
                                          std::string_view graphql_url, const json::Value& pod,
                                          const RunpodRenderRequest& request,
                                          const std::optional<std::string>& approved_gpu) {
  std::optional<std::string> id = pod_id_of(pod);
  if (!id) return fail(std::string(kInvalidPodId));
  // With a name in the Pod, no request is sent and parse_allocated_pod reads that name itself.
  if (const json::Value* named = gpu_name_member(pod); named != nullptr && named->is_string())
    return parse_allocated_pod(pod, request, approved_gpu, std::nullopt);

  json::Object variables;
  variables.set("podId", json::Value(*id));
  json::Object query;
  query.set("query", json::Value(std::string(kPodGpuQuery)));
  query.set("variables", json::Value(std::move(variables)));
  net::Request post = bounded_request("POST", std::string(graphql_url));
  post.headers.push_back(bearer(key));
  post.headers.push_back({"Content-Type", "application/json"});
  post.body = json::to_json_text(json::Value(std::move(query))).value_or("{}");
  QV_TRY(response, client.send(post), "query allocated Runpod GPU type");
  // The body is read before the status is checked, so a failure of read_runpod_body is reported
  // ahead of a non-200 status.
  Result<std::string> body = read_runpod_body(response);
  if (!body) return fail(std::move(body.error()));
  if (response.status != 200)
    return fail("Runpod GPU verification failed with HTTP status " + http_status_text(response.status));
  auto parsed = json::read_from_json_text<json::Value>(*body);
  if (!parsed) return fail(json::to_error(parsed.error()).context("parse allocated Runpod GPU type"));
  // Any errors member fails the check, even when data is also present.
  if (parsed->find("errors") != nullptr) return fail("Runpod GPU verification returned a GraphQL error");
  const json::Value* type = json_pointer(*parsed, "/data/pod/machine/gpuTypeId");
  // An empty value, or one longer than 128 characters, is refused before it can become the learned
  // GPU name.
  if (type == nullptr || !type->is_string() || type->as_string().empty() || type->as_string().size() > 128)
    return fail("Runpod did not report machine.gpuTypeId");
  return parse_allocated_pod(pod, request, approved_gpu, type->as_string());
}

}  // namespace qv::runpod
