/*
 * Turns a Responses API object into a checked story plan result. find_output_text walks the
 * message items of the output array for the first content part of a given type.
 * parse_story_response uses it twice: first to look for a refusal, then to read the output_text.
 * It then reads that text as a story plan and applies title, script, scene-count, scene and
 * runtime rules in a fixed order, returning the first rule that fails. Provider, model, id, time
 * and token counts are filled in only once every rule has passed, and the cost is left empty.
 */
#include "apps/desktop/story_director/story_response.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "apps/desktop/core/text.h"
#include "apps/desktop/core/time.h"
#include "apps/desktop/json/json.h"
#include "apps/desktop/records/story_plan.h"

namespace qv::story {
namespace {

// Gives usage.<key> only when it is an unsigned JSON integer. A missing usage object, a missing
// key or a value of any other kind gives none rather than failing the parse.
std::optional<uint64_t> token_count(const json::Value& response, std::string_view key) {
  const json::Value* usage = response.find("usage");
  if (usage == nullptr) return std::nullopt;
  const json::Value* count = usage->find(key);
  if (count == nullptr || count->kind() != json::Value::Kind::unsigned_integer) return std::nullopt;
  return count->as_unsigned();
}

}  // namespace

std::optional<std::string> find_output_text(const json::Value& response, std::string_view part_type,
                                            std::string_view field) {
  const json::Value* output = response.find("output");
  if (output == nullptr || !output->is_array()) return std::nullopt;
  for (const json::Value& item : output->as_array()) {
    const json::Value* type = item.find("type");
    if (type == nullptr || !type->is_string() || type->as_string() != "message") continue;
    const json::Value* content = item.find("content");
    if (content == nullptr || !content->is_array()) continue;
    for (const json::Value& part : content->as_array()) {
      const json::Value* part_kind = part.find("type");
      if (part_kind == nullptr || !part_kind->is_string() || part_kind->as_string() != part_type) continue;
      const json::Value* text = part.find(field);
      if (text != nullptr && text->is_string()) return text->as_string();
      // A matching part whose field is missing or not a string ends the search here, so later
      // parts of the same type are never consulted.
      return std::nullopt;
    }
  }
  return std::nullopt;
}

Result<bridge::StoryPlanResult> parse_story_response(const json::Value& response,
                                                     const bridge::StoryDirectorRequest& request,
                                                     std::string_view model, const Clock& clock) {
  // Anything but the exact string "completed" is rejected before any output is read, including a
  // missing or non-string status.
  const json::Value* status = response.find("status");
  if (status == nullptr || !status->is_string() || status->as_string() != "completed")
    return fail("OpenAI story response was incomplete");
  // The refusal is looked for before the output text, so a response carrying both reports the
  // refusal.
  if (auto refusal = find_output_text(response, "refusal", "refusal"))
    return fail("OpenAI declined this story request: " + *refusal);
  auto text = find_output_text(response, "output_text", "text");
  if (!text) return fail("OpenAI story response did not contain structured output");
  auto plan = read_story_plan_text(*text);
  // The JSON reader's own detail is kept beneath this outer context message.
  if (!plan) return fail(json::to_error(plan.error()).context("OpenAI story plan did not match its schema"));

  // The title must be non-blank after Unicode trimming, and the script must hold 3 to 8 sections.
  if (trim_unicode(plan->title).empty() || plan->script.size() < 3 || plan->script.size() > 8)
    return fail("OpenAI story plan did not contain a usable script");
  if (plan->scenes.size() < 3 || plan->scenes.size() > 100)
    return fail("OpenAI story plan must contain between 3 and 100 scenes");
  const uint32_t target = request.target_duration_seconds;
  // The cuts needed are the target divided by 30, rounded up, since no scene may exceed 30 s. A 95
  // s target gives (95+29)/30 = 4 scenes. The sum is taken in 64 bits, so a target near the uint32
  // maximum cannot wrap.
  if (plan->scenes.size() < (static_cast<uint64_t>(target) + 29) / 30)
    return fail("OpenAI story plan did not contain enough cuts for the requested runtime");
  uint32_t total = 0;
  for (const StoryScene& scene : plan->scenes) {
    if (scene.duration_seconds < 2 || scene.duration_seconds > 30 || trim_unicode(scene.image_prompt).empty())
      return fail("OpenAI story plan contained an invalid scene");
    // The check runs before the addition, so the running total can never wrap past the uint32
    // maximum.
    if (total > std::numeric_limits<uint32_t>::max() - scene.duration_seconds) return fail("Story duration overflow");
    total += scene.duration_seconds;
  }
  // The allowed miss is a tenth of the target, but never less than 3 s. A 60 s target allows 6, so
  // totals from 54 to 66 pass; a 20 s target allows 3.
  const uint32_t budget = std::max<uint32_t>(3, target / 10);
  const uint32_t distance = total > target ? total - target : target - total;
  if (distance > budget) return fail("OpenAI story plan missed the requested duration budget");

  bridge::StoryPlanResult result;
  result.plan = std::move(*plan);
  result.provider = "openai-responses";
  const json::Value* answered_model = response.find("model");
  result.model = answered_model != nullptr && answered_model->is_string() ? answered_model->as_string() : std::string(model);
  const json::Value* id = response.find("id");
  result.request_id = id != nullptr && id->is_string() ? id->as_string() : std::string("unreported");
  // The stamp is the given clock's time at parsing, not any time the provider reports.
  result.generated_at = rfc3339_utc(clock.now());
  result.input_tokens = token_count(response, "input_tokens");
  result.output_tokens = token_count(response, "output_tokens");
  // No cost is worked out here, so the answer carries a null cost.
  result.actual_cost_cents = std::nullopt;
  return result;
}

}  // namespace qv::story
