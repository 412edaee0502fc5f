// The request rules, the page's error filter, the request body and its schema.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "apps/desktop/json/json.h"
#include "apps/desktop/story_director/story_body.h"
#include "apps/desktop/story_director/story_request.h"
#include "apps/desktop/story_director/tests/story_test_support.h"

namespace qv::story {
namespace {

using testing::golden;
using testing::golden_request;
using testing::read_text;
using testing::valid_request;

// The exact texts validate_story_request returns; the filter test reuses them, where kBrief and
// kCost reach the page unchanged but kAspect becomes the generic sentence.
constexpr const char* kBrief = "Creative brief must contain between 12 and 32000 characters";
constexpr const char* kAudience = "Audience must contain between 1 and 500 characters";
constexpr const char* kTone = "Tone must contain between 1 and 500 characters";
constexpr const char* kAspect = "Aspect ratio is not supported";
constexpr const char* kDuration = "Target duration must be between 15 and 900 seconds";
constexpr const char* kCost = "Explicit provider cost acknowledgement is required";

// Each case edits a fresh valid request and expects success or one exact message. Minimum lengths
// are measured after trimming white space, Unicode spaces such as U+3000 and U+00A0 included,
// while the audience maximum counts untrimmed bytes: 500 letters plus one space fails, 498 letters
// plus two spaces passes. Ratios are matched as written, so a leading space fails, and durations
// are inclusive from 15 to 900.
TEST(StoryRequestRules, EachRuleAtItsLimits) {
  struct Case {
    const char* name;
    // Capture-free lambdas, the generic ones here included, convert to this plain function
    // pointer, so every case stays one short lambda.
    void (*edit)(bridge::StoryDirectorRequest&);
    const char* error;  // nullptr: passes
  };
  const std::vector<Case> cases = {
      {"brief of 11 bytes", [](auto& r) { r.creative_brief = "  12345678901  "; }, kBrief},
      {"brief of 12 bytes in white space", [](auto& r) { r.creative_brief = "\u3000\t123456789012\u00a0\n "; }, nullptr},
      {"brief of 32000 bytes", [](auto& r) { r.creative_brief = std::string(32000, 'b'); }, nullptr},
      {"brief of 32001 bytes", [](auto& r) { r.creative_brief = std::string(32001, 'b'); }, kBrief},
      {"brief of 6 two-byte letters (12 bytes)", [](auto& r) {
         // Clears the valid brief so only the letters count: U+00E9 takes two bytes in UTF-8, so
         // six of them make 12 bytes, the lowest passing length, though only six characters.
         r.creative_brief.clear();
         for (int i = 0; i < 6; ++i) r.creative_brief += "\u00e9";
       }, nullptr},
      {"brief of 5 two-byte letters and a dot (11 bytes)", [](auto& r) {
         // One dot plus five two-byte letters is 1 + 10 = 11 bytes, one under the limit, so the
         // rule counts bytes rather than letters.
         r.creative_brief = ".";
         for (int i = 0; i < 5; ++i) r.creative_brief += "\u00e9";
       }, kBrief},
      {"audience of 500 bytes", [](auto& r) { r.audience = std::string(500, 'a'); }, nullptr},
      {"audience of 498 bytes and two spaces", [](auto& r) { r.audience = "  " + std::string(498, 'a'); }, nullptr},
      {"audience of 501 bytes untrimmed", [](auto& r) { r.audience = std::string(500, 'a') + " "; }, kAudience},
      {"audience of spaces", [](auto& r) { r.audience = "   "; }, kAudience},
      {"tone empty", [](auto& r) { r.tone = ""; }, kTone},
      {"tone of 501 bytes", [](auto& r) { r.tone = std::string(501, 't'); }, kTone},
      {"ratio 9:16", [](auto& r) { r.aspect_ratio = "9:16"; }, nullptr},
      {"ratio 1:1", [](auto& r) { r.aspect_ratio = "1:1"; }, nullptr},
      {"ratio with a space", [](auto& r) { r.aspect_ratio = " 16:9"; }, kAspect},
      {"ratio 4:3", [](auto& r) { r.aspect_ratio = "4:3"; }, kAspect},
      {"duration 15", [](auto& r) { r.target_duration_seconds = 15; }, nullptr},
      {"duration 900", [](auto& r) { r.target_duration_seconds = 900; }, nullptr},
      {"duration 14", [](auto& r) { r.target_duration_seconds = 14; }, kDuration},
      {"duration 901", [](auto& r) { r.target_duration_seconds = 901; }, kDuration},
      {"no acknowledgement", [](auto& r) { r.cost_acknowledged = false; }, kCost},
      {"first rule wins", [](auto& r) { r.creative_brief = ""; r.cost_acknowledged = false; r.aspect_ratio = "x"; }, kBrief},
      {"audience before ratio", [](auto& r) { r.audience = ""; r.aspect_ratio = "x"; }, kAudience},
  };
  // The last two cases break several rules at once and fix the order: brief is checked before
  // ratio and cost, audience before ratio.
  for (const Case& c : cases) {
    auto request = valid_request();
    c.edit(request);
    auto result = validate_story_request(request);
    if (c.error == nullptr) {
      // The streamed message is only evaluated when the expectation fails, so error() is read only
      // from a failed result.
      EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error().text();
    } else {
      // ASSERT because the next line reads error(); an unexpected success ends the whole test
      // here, so later cases go unchecked.
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error().text(), c.error) << c.name;
    }
  }
}

// story_error_message decides what the page shows, and the cases pin its wording closely: "HTTP
// status" passes but a lowercase "http status" does not, a terminal status of incomplete passes
// but failed does not, and an error whose outermost text is a context message falls back to the
// generic sentence.
TEST(StoryErrorFilter, OutermostMessageWithASubjectPassesElseTheGenericSentence) {
  const std::string generic(kGenericStoryFailure);
  struct Case {
    Error error;
    std::string page;
  };
  const std::vector<Case> cases = {
      {Error(kBrief), kBrief},
      {Error(kAspect), generic},
      {Error(kCost), kCost},
      {Error("OpenAI story generation failed with HTTP status 503 Service Unavailable"),
       "OpenAI story generation failed with HTTP status 503 Service Unavailable"},
      {Error("HTTP status 500").context("OpenAI story request could not be completed"), generic},
      {Error("OpenAI story generation failed with http status 500"), generic},
      {Error("OpenAI api key was refused"), generic},
      {Error("OpenAI story response reached terminal status incomplete: max_output_tokens"),
       "OpenAI story response reached terminal status incomplete: max_output_tokens"},
      {Error("OpenAI story response reached terminal status failed: boom"), generic},
      {Error("OpenAI declined this story request: {}"), "OpenAI declined this story request: {}"},
      {Error("OpenAI story plan missed the requested duration budget"),
       "OpenAI story plan missed the requested duration budget"},
      {Error("Story duration overflow"), "Story duration overflow"},
      {Error("OpenAI story generation is still running. Retry to resume response resp_1 from its saved checkpoint"),
       generic},
      {Error("unknown field `mood`").context("OpenAI story plan did not match its schema"), generic},
  };
  for (const Case& c : cases) EXPECT_EQ(story_error_message(c.error), c.page) << c.error.text();
}

// The body text must match the stored golden file byte for byte; the model name follows the mode,
// gpt-5.6 for quality and gpt-5.6-terra for balanced.
TEST(StoryBody, EqualsTheGoldenTextInBothModes) {
  const auto quality = build_story_request_body(golden_request());
  EXPECT_EQ(quality.model, "gpt-5.6");
  EXPECT_EQ(quality.text, read_text(golden("story_body_quality.json")));

  // Balanced mode with 9:16, no series context and no characters gives the second golden file, the
  // body with its optional parts absent.
  auto minimal = golden_request();
  minimal.model_mode = StoryModelMode::balanced;
  minimal.aspect_ratio = "9:16";
  minimal.series_context.reset();
  minimal.existing_characters.clear();
  const auto balanced = build_story_request_body(minimal);
  EXPECT_EQ(balanced.model, "gpt-5.6-terra");
  EXPECT_EQ(balanced.text, read_text(golden("story_body_balanced.json")));
  // The value and its text agree.
  EXPECT_EQ(canonical_json(balanced.value), balanced.text);
}

// Brief, audience and tone are trimmed before they enter the body, so padding them with Unicode
// and ASCII spaces leaves the text unchanged.
TEST(StoryBody, WhiteSpaceAroundTrimmedFieldsLeavesTheBodyAlone) {
  auto plain = valid_request();
  auto padded = valid_request();
  padded.creative_brief = "\u2003 " + plain.creative_brief + "\n";
  padded.audience = "\u00a0" + plain.audience;
  padded.tone = plain.tone + " \u3000";
  EXPECT_EQ(build_story_request_body(plain).text, build_story_request_body(padded).text);

  // Series context is not normalised: a doubled inner space yields a different body.
  auto context = valid_request();
  context.series_context = "So far";
  auto spaced = context;
  spaced.series_context = "So  far";
  EXPECT_NE(build_story_request_body(context).text, build_story_request_body(spaced).text);

  // A present but empty context still opens the prompt with its heading, followed by empty lines
  // and then the Established section.
  auto empty_context = valid_request();
  empty_context.series_context = "";
  EXPECT_TRUE(compose_story_prompt(empty_context).starts_with("Series context:\n\n\nEstablished"));

  // Characters keep their given order and appear as compact JSON, the five fields mapped to name,
  // role, appearance, personality and locked in that order.
  auto one = valid_request();
  one.existing_characters = {{"A", "r", "a", "p", false}, {"B", "r", "a", "p", true}};
  auto swapped = one;
  std::swap(swapped.existing_characters[0], swapped.existing_characters[1]);
  EXPECT_NE(build_story_request_body(one).text, build_story_request_body(swapped).text);
  EXPECT_NE(compose_story_prompt(one).find(
                R"([{"name":"A","role":"r","appearance":"a","personality":"p","locked":false},{"name":"B")"),
            std::string::npos);
}

// Building the schema twice gives equal values. names() reads property keys in stored order and
// compares them with the sorted required list, so properties are kept in key order and every
// property is required.
TEST(StorySchema, RequiredListsMatchTheirPropertiesAndBoundsAreIntegers) {
  const json::Value schema = build_story_plan_schema();
  EXPECT_EQ(schema, build_story_plan_schema());
  auto names = [](const json::Value& object_schema) {
    std::vector<std::string> keys;
    for (const auto& member : object_schema.find("properties")->as_object()) keys.push_back(member.key);
    std::vector<std::string> required;
    for (const auto& v : object_schema.find("required")->as_array()) required.push_back(v.as_string());
    std::sort(required.begin(), required.end());
    EXPECT_EQ(keys, required);
    // Returns the required count so the caller also pins each object's field count: 10 at the top,
    // 20 per scene, 7 per character, 3 per script item.
    return object_schema.find("required")->as_array().size();
  };
  EXPECT_EQ(names(schema), 10u);
  const json::Value& props = *schema.find("properties");
  EXPECT_EQ(names(*props.find("scenes")->find("items")), 20u);
  EXPECT_EQ(names(*props.find("characters")->find("items")), 7u);
  EXPECT_EQ(names(*props.find("script")->find("items")), 3u);
  // The characters array has no minItems bound, and scene durations are integers from 2 to 30, the
  // limits the response tests enforce on each scene.
  EXPECT_EQ(canonical_json(*props.find("characters")).find("minItems"), std::string::npos);
  EXPECT_EQ(canonical_json(*props.find("scenes")->find("items")->find("properties")->find("durationSeconds")),
            R"({"maximum":30,"minimum":2,"type":"integer"})");
}

}  // namespace
}  // namespace qv::story
