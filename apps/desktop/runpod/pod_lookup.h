#pragma once
// Finding a job's Pod by name, a Pod's creation time and age, and the certification that a
// finished job's Pod is gone.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/bridge/app_handle.h"
#include "apps/desktop/core/clock.h"
#include "apps/desktop/core/error.h"
#include "apps/desktop/json/json.h"
#include "apps/desktop/net/http_client.h"

namespace qv::runpod {

inline constexpr std::string_view kMultiplePods = "Multiple Runpod Pods matched one durable render receipt";
inline constexpr int64_t kStrayPodAgeSeconds = 600;

Result<std::optional<json::Value>> match_pod_by_name(const std::vector<json::Value>& pods, std::string_view name);
std::optional<std::string> pod_created_at(const json::Value& pod);
bool is_stray_pod_old_enough(const json::Value& pod, Clock& clock = system_clock());

// Provider addresses of the certification (the real ones unless a test names others).
struct ProviderEndpoints {
  std::string rest_base;
  std::string graphql_url;
  static ProviderEndpoints runpod();
};

// How many Pods of the list carry `name` (text, byte for byte).
size_t count_pods_named(const std::vector<json::Value>& pods, std::string_view name);
// Deletes every Pod of `name` in `pods` and verifies each deletion. Goes on past a Pod that cannot
// be deleted (or has no usable id) and then fails with the first such failure. None is success.
Result<void> delete_pods_named(const net::HttpClient& client, std::string_view key, std::string_view rest_base,
                               const std::vector<json::Value>& pods, std::string_view name,
                               Clock& clock = system_clock());
// The same over a fresh listing of the account's Pods; a failed listing fails at once.
Result<void> list_and_delete_pods_named(const net::HttpClient& client, std::string_view key,
                                        std::string_view rest_base, std::string_view name,
                                        Clock& clock = system_clock());

// Deletes the receipt's Pod (by id, else every Pod of its name) and verifies it is gone, then
// records terminationVerified; no Pod to be found counts as gone. Changes no other field, except
// that a finished job whose deletion is now proven has its one-job token removed from the vault.
Result<void> certify_pod_termination(const bridge::AppHandle& app, std::string_view fingerprint,
                                     const ProviderEndpoints& endpoints = ProviderEndpoints::runpod(),
                                     Clock& clock = system_clock());

}  // namespace qv::runpod
