// A completed response becomes a checked plan, or the message of the first rule it breaks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/desktop/core/clock.h"
#include "apps/desktop/json/json.h"
#include "apps/desktop/story_director/story_body.h"
#include "apps/desktop/story_director/story_response.h"
#include "apps/desktop/story_director/tests/story_test_support.h"
#include "tests/kit/fake_openai_responses.h"

namespace qv::story {
namespace {

using testing::valid_request;
using testkit::FakeStoryPlan;
using testkit::fake_json_quote;
using testkit::fake_story_plan_text;

// A bad text fails the test without stopping it and yields a default Value, so the remaining cases
// still run.
json::Value parse(const std::string& text) {
  auto value = json::read_from_json_text<json::Value>(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : json::Value();
}

// A completed response around `output` items.
json::Value completed(const std::string& output, const std::string& extra = R"(,"id":"resp_1","model":"gpt-5.6-2026")") {
  // The default extra begins with a comma because it is appended after the output value inside the
  // same object.
  return parse(R"({"status":"completed","output":)" + output + extra + "}");
}

// Wraps content parts in a one-item output array holding a message.
std::string message_with(const std::string& parts) { return R"([{"type":"message","content":)" + parts + "}]"; }
std::string plan_output(const FakeStoryPlan& plan) {
  // The plan is serialised, then quoted as a JSON string, because output_text carries the plan as
  // text that the parser reads a second time.
  return message_with(R"([{"type":"output_text","text":)" + fake_json_quote(fake_story_plan_text(plan)) + "}]");
}

// Each call gets a fresh clock and a valid request with only the target changed; the requested
// model passed on is gpt-5.6.
Result<bridge::StoryPlanResult> parse_for(const json::Value& response, unsigned target) {
  FakeClock clock;
  auto request = valid_request();
  request.target_duration_seconds = target;
  return parse_story_response(response, request, "gpt-5.6", clock);
}

std::string error_of(const Result<bridge::StoryPlanResult>& result) {
  // Success maps to "accepted" so each case compares one string.
  return result ? std::string("accepted") : result.error().text();
}

TEST(StoryResponse, TheResultCarriesThePlanAndTheResponsesFacts) {
  FakeClock clock;  // 2027-01-15T08:00:00+00:00
  // The response's own model and id win over the requested model; input_tokens of 1200 is kept,
  // while the fractional output_tokens of 5.5 becomes nullopt, and no cost is set.
  auto result = parse_story_response(
      completed(plan_output({}), R"(,"id":"resp_7","model":"gpt-5.6-2026","usage":{"input_tokens":1200,"output_tokens":5.5})"),
      valid_request(), "gpt-5.6", clock);
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(result->plan.title, "The Lantern Keeper");
  EXPECT_EQ(result->plan.scenes.size(), 6u);
  EXPECT_EQ(result->provider, "openai-responses");
  EXPECT_EQ(result->model, "gpt-5.6-2026");
  EXPECT_EQ(result->request_id, "resp_7");
  EXPECT_EQ(result->generated_at, rfc3339_utc(clock.now()));
  EXPECT_EQ(result->input_tokens, 1200u);
  EXPECT_EQ(result->output_tokens, std::nullopt);
  EXPECT_EQ(result->actual_cost_cents, std::nullopt);

  // With a non-string model, no id and a negative token count, the result falls back to the
  // requested model, the request id "unreported" and no input count.
  auto bare = parse_story_response(completed(plan_output({}), R"(,"model":5,"usage":{"input_tokens":-1})"),
                                   valid_request(), "gpt-5.6-terra", clock);
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->model, "gpt-5.6-terra");
  EXPECT_EQ(bare->request_id, "unreported");
  EXPECT_EQ(bare->input_tokens, std::nullopt);
}

// At a 60 s target, plans of 54 to 66 s pass and 53 or 67 s fail, a margin of 6 s; at 15 s the
// margin stays 3 s, so 12 passes and 11 fails; at 82 s, 90 s is inside 82 + 8.2, at 81 it is past
// 89.1. At 91 s, 90 s is within budget yet three scenes are too few cuts.
TEST(StoryResponse, DurationBudgetAndCutRules) {
  struct Case {
    std::vector<unsigned> scenes;
    unsigned target;
    const char* outcome;
  };
  const char* kBudget = "OpenAI story plan missed the requested duration budget";
  const char* kCuts = "OpenAI story plan did not contain enough cuts for the requested runtime";
  const char* kScene = "OpenAI story plan contained an invalid scene";
  // Scenes of 31 or 1 s fail as invalid, matching the schema's 2 to 30, and 101 scenes fail on
  // count even though 202 s fits a 200 s budget.
  const std::vector<Case> cases = {
      {{10, 10, 10, 10, 10, 16}, 60, "accepted"},   // 66 s
      {{10, 10, 10, 10, 10, 17}, 60, kBudget},      // 67 s
      {{10, 10, 10, 10, 10, 4}, 60, "accepted"},    // 54 s
      {{10, 10, 10, 10, 10, 3}, 60, kBudget},       // 53 s
      {{4, 4, 4}, 15, "accepted"},                  // budget never below 3
      {{4, 4, 3}, 15, kBudget},
      {{30, 30, 30}, 82, "accepted"},
      {{30, 30, 30}, 90, "accepted"},
      {{30, 30, 30}, 81, kBudget},
      {{30, 30, 30}, 91, kCuts},
      {{20, 20, 21}, 61, "accepted"},
      {{10, 10, 10, 10, 10, 31}, 60, kScene},
      {{1, 10, 10, 10, 10, 19}, 60, kScene},
      {std::vector<unsigned>(2, 30), 60, "OpenAI story plan must contain between 3 and 100 scenes"},
      {std::vector<unsigned>(101, 2), 200, "OpenAI story plan must contain between 3 and 100 scenes"},
  };
  for (const Case& c : cases) {
    FakeStoryPlan plan;
    plan.scene_seconds = c.scenes;
    EXPECT_EQ(error_of(parse_for(completed(plan_output(plan)), c.target)), c.outcome) << c.target;
  }
}

// Two or nine script sections, or a title of only spaces, fail as an unusable script; a blank
// image prompt at scene index 2 fails as an invalid scene.
TEST(StoryResponse, PlanShapeRules) {
  const char* kScript = "OpenAI story plan did not contain a usable script";
  auto with = [](auto edit) {
    FakeStoryPlan plan;
    edit(plan);
    return completed(plan_output(plan));
  };
  EXPECT_EQ(error_of(parse_for(with([](FakeStoryPlan& p) { p.script_sections = 2; }), 60)), kScript);
  EXPECT_EQ(error_of(parse_for(with([](FakeStoryPlan& p) { p.script_sections = 9; }), 60)), kScript);
  EXPECT_EQ(error_of(parse_for(with([](FakeStoryPlan& p) { p.title = " \u3000"; }), 60)), kScript);
  EXPECT_EQ(error_of(parse_for(with([](FakeStoryPlan& p) { p.blank_image_prompt_at = 2; }), 60)),
            "OpenAI story plan contained an invalid scene");
  // An undeclared scene key is reported under the schema context while the inner text keeps the
  // field name; the page filter turns this into the generic sentence.
  auto undeclared = parse_for(with([](FakeStoryPlan& p) { p.undeclared_scene_key = true; }), 60);
  ASSERT_FALSE(undeclared);
  EXPECT_EQ(undeclared.error().outermost(), "OpenAI story plan did not match its schema");
  EXPECT_NE(undeclared.error().text().find("unknown field `mood`"), std::string::npos);
}

TEST(StoryResponse, StatusRefusalAndStructuredOutput) {
  const std::string text_part = R"({"type":"output_text","text":)" + fake_json_quote(fake_story_plan_text()) + "}";
  struct Case {
    json::Value response;
    const char* outcome;
  };
  // A missing status counts as incomplete, and a refusal part decides the outcome whether it comes
  // before or after the plan text. In the last case substr(1) drops plan_output's opening bracket
  // so the real message joins the same array after a reasoning item and a message whose content is
  // not an array, both skipped.
  const std::vector<Case> cases = {
      {parse(R"({"status":"incomplete","output":[]})"), "OpenAI story response was incomplete"},
      {parse(R"({"output":[]})"), "OpenAI story response was incomplete"},
      {completed(message_with(R"([{"type":"refusal","refusal":"{}"},)" + text_part + "]")),
       "OpenAI declined this story request: {}"},
      {completed(message_with("[" + text_part + R"(,{"type":"refusal","refusal":"no"}])")),
       "OpenAI declined this story request: no"},
      {completed("[]"), "OpenAI story response did not contain structured output"},
      {completed(R"({"type":"message"})"), "OpenAI story response did not contain structured output"},
      // The first output_text part decides, even when a later one holds text.
      {completed(message_with(R"([{"type":"output_text","text":5},)" + text_part + "]")),
       "OpenAI story response did not contain structured output"},
      // Items of another type before the message are skipped.
      {completed(R"([{"type":"reasoning","content":[)" + text_part + R"(]},{"type":"message","content":"x"},)" +
                 plan_output({}).substr(1)),
       "accepted"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(parse_for(c.response, 60)), c.outcome) << canonical_json(c.response);
}

}  // namespace
}  // namespace qv::story
