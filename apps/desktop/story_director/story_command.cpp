/*
 * Connects the bridge's story command to the story engine. generate_story_plan validates the
 * request, loads the OpenAI key, builds the Responses endpoint and an HTTP client, then runs
 * request_story_plan with checkpoints under the app data folder. Every engine failure passes
 * through story_error_message before it reaches the page. StoryBody only forwards to that
 * function, so make_story_commands can give the dispatcher a shared instance.
 */
#include "apps/desktop/story_director/story_command.h"

#include <chrono>
#include <string>

#include "apps/desktop/net/endpoints/openai.h"
#include "apps/desktop/net/http_client.h"
#include "apps/desktop/openai_images/openai_api_key.h"
#include "apps/desktop/story_director/story_engine.h"
#include "apps/desktop/story_director/story_request.h"

namespace qv::story {
namespace {

using namespace std::chrono_literals;

class StoryBody final : public bridge::StoryCommands {
 public:
  Result<bridge::StoryPlanResult> generate_story_plan(const bridge::AppHandle& app,
                                                      bridge::StoryDirectorRequest request) override {
    return story::generate_story_plan(app, std::move(request));
  }
};

}  // namespace

Result<bridge::StoryPlanResult> generate_story_plan(const bridge::AppHandle& app, bridge::StoryDirectorRequest request) {
  // Checked before the key is loaded, so an invalid request fails without reading it.
  // request_story_plan checks the request again.
  if (auto valid = validate_story_request(request); !valid) return fail(story_error_message(valid.error()));
  // "Credential access task failed", "OpenAI API key is not configured" or the key-form text.
  auto key = images::load_openai_api_key();
  if (!key) return fail(std::move(key.error()));

  const std::string endpoint = std::string(net::openai::kApiBase) + "/responses";
  if (!is_valid_story_endpoint(endpoint)) return fail("OpenAI Responses endpoint is invalid");
  auto data_dir = app.app_data_dir();
  if (!data_dir) return fail("Could not locate story checkpoint storage: " + data_dir.error().text());
  // These timeouts bound each HTTP call, not the whole plan. A long generation is waited out by
  // polling, and each poll is its own call.
  auto client = net::HttpClient::create(net::ClientOptions{.connect_timeout = 10s, .total_timeout = 45s});
  if (!client) return fail("Could not initialize OpenAI provider: " + client.error().text());

  const StoryProvider provider{*client, endpoint, std::move(*key)};
  // A response that runs for 30 minutes keeps this task's worker; the runtime's worker set grows
  // so that other commands are not held up.
  auto plan = request_story_plan(provider, *data_dir / "story-responses", request, StoryRequestSettings{},
                                 system_clock());
  // Only messages naming a known subject reach the page as they are; all others become the generic
  // failure text.
  if (!plan) return fail(story_error_message(plan.error()));
  return std::move(*plan);
}

std::shared_ptr<bridge::StoryCommands> make_story_commands() { return std::make_shared<StoryBody>(); }

}  // namespace qv::story
