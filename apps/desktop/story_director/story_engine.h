#pragma once
// The paid step of a story plan through the Responses API in background mode: a completed
// checkpoint answers with no traffic, a pending one is resumed by GET, only otherwise is a new
// response created (POST). Each HTTP call is tried up to 1 + max_retries times on transport
// failures and on 408, 409, 429 and 5xx; a running response is polled at most max_polls times.
// Blocks the calling task for the whole wait; every wait goes through `clock`.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "apps/desktop/bridge/args.h"
#include "apps/desktop/bridge/replies.h"
#include "apps/desktop/core/clock.h"
#include "apps/desktop/core/error.h"
#include "apps/desktop/json/value.h"
#include "apps/desktop/net/http_client.h"

namespace qv::story {

// Largest response body read, announced or actual.
inline constexpr uint64_t kMaxStoryResponseBytes = 2 * 1024 * 1024;

struct StoryRequestSettings {
  uint64_t max_polls = 900;
  uint64_t max_retries = 3;
  Duration poll_interval = std::chrono::seconds(2);
};

// Where and as whom the requests go.
struct StoryProvider {
  const net::HttpClient& client;
  std::string endpoint;  // https://.../v1/responses
  std::string api_key;   // sent exactly as stored
};

Result<bridge::StoryPlanResult> request_story_plan(const StoryProvider& provider,
                                                   const std::filesystem::path& checkpoint_folder,
                                                   const bridge::StoryDirectorRequest& request,
                                                   const StoryRequestSettings& settings, Clock& clock);

// One GET of a stored response, with retries.
Result<json::Value> retrieve_story_response(const StoryProvider& provider, std::string_view response_id,
                                            const StoryRequestSettings& settings, Clock& clock);

// The endpoint without query or fragment, its path's trailing "/" removed, then "/{id}".
std::string story_response_url(std::string_view endpoint, std::string_view response_id);

// True for an https URL with a host.
bool is_valid_story_endpoint(std::string_view endpoint);

}  // namespace qv::story
