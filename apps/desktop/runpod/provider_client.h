#pragma once
// The cloud render's client of the GPU provider: the one client configuration of every cloud
// request, the bounded reading of answers, the capacity classification, the Pod id rule, the
// per-Pod proxy address, and the Pod list, the verified Pod deletion and the account balance.
// Stateless; every call is blocking and runs in the caller's task.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/core/clock.h"
#include "apps/desktop/core/error.h"
#include "apps/desktop/json/json.h"
#include "apps/desktop/net/http_client.h"

namespace qv::runpod {

inline constexpr std::string_view kUserAgent = "Quorvane-Studio/0.1.3 Runpod-Conductor";
inline constexpr uint64_t kResponseLimit = 2'097'152;
inline constexpr std::string_view kResponseTooLarge = "Runpod response exceeded its safety limit";
inline constexpr std::string_view kInvalidPodId = "Runpod returned an invalid Pod id";
inline constexpr int kDeletionChecks = 12;
inline constexpr std::chrono::seconds kDeletionCheckInterval{5};

Result<net::HttpClient> runpod_http_client();
// A request whose answer body is bounded by the response limit (one byte more is read and flagged).
net::Request bounded_request(std::string method, std::string url);
// The "Authorization: Bearer <key>" header, kept out of every diagnostic.
net::Header bearer(std::string_view key);
// The body of an answer read under the response limit, or "Runpod response exceeded its safety limit".
Result<std::string> read_runpod_body(const net::Response& response);

bool is_capacity_error(std::string_view body);
bool is_valid_pod_id(std::string_view text);
Result<std::string> pod_proxy_url(std::string_view pod_id);

// The value at a JSON pointer ("/a/b"), or nullptr.
const json::Value* json_pointer(const json::Value& root, std::string_view pointer);

Result<std::vector<json::Value>> list_runpod_pods(const net::HttpClient& client, std::string_view key,
                                                  std::string_view rest_base);
Result<void> delete_and_verify_pod(const net::HttpClient& client, std::string_view key, std::string_view rest_base,
                                   std::string_view pod_id, Clock& clock = system_clock());
Result<double> query_runpod_balance(const net::HttpClient& client, std::string_view key, std::string_view graphql_url);

}  // namespace qv::runpod
