// The economy image request checks, the page's text for a failure, the format check and the cost.
#include "apps/desktop/runware_media/runware_rules.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "apps/desktop/json/json.h"
#include "tests/kit/test_images.h"

namespace qv::runware {
namespace {

// Passes every rule, and each case below changes it in one place.
bridge::RunwareImageRequest valid_request() {
  return {"ep-1", "rev-1", "hero_wave", "A stick figure waves hello", 1024, 1024, 10};
}

TEST(RunwareRequestRules, EachRuleInOrder) {
  struct Case {
    const char* name;
    std::function<void(bridge::RunwareImageRequest&)> change;
    std::string_view want;
  };
  // Boundaries: an episode id of 128 bytes passes and one of 129 fails, an asset name of 81 bytes
  // fails, a budget of 2 passes and 1 fails, and only the three listed sizes pass. The last case
  // breaks both the asset name and the prompt but reports the asset name, so it checks the order
  // of the rules.
  const Case cases[] = {
      {"valid", [](auto&) {}, ""},
      {"episode id with _", [](auto& r) { r.episode_id = "ep_1"; }, "Episode id is not valid"},
      {"episode id of 129 bytes", [](auto& r) { r.episode_id = std::string(129, 'e'); }, "Episode id is not valid"},
      {"episode id of 128 bytes", [](auto& r) { r.episode_id = std::string(128, 'e'); }, ""},
      {"empty episode id", [](auto& r) { r.episode_id = ""; }, "Episode id is not valid"},
      {"asset name with a dot", [](auto& r) { r.asset_name = "hero.png"; }, "Asset name is not valid"},
      {"asset name with a space", [](auto& r) { r.asset_name = "hero wave"; }, "Asset name is not valid"},
      {"asset name of 81 bytes", [](auto& r) { r.asset_name = std::string(81, 'a'); }, "Asset name is not valid"},
      {"source revision with /", [](auto& r) { r.source_revision = "../x"; }, "Asset source revision is not valid"},
      {"11-byte prompt in spaces", [](auto& r) { r.prompt = "  elevenbyte  "; }, "Image prompt must contain between 12 and 32000 characters"},
      {"12-byte prompt", [](auto& r) { r.prompt = "twelve bytes"; }, ""},
      {"32,001 bytes before trimming", [](auto& r) { r.prompt = std::string(31'990, 'p') + std::string(11, ' '); },
       "Image prompt must contain between 12 and 32000 characters"},
      {"1024 x 768", [](auto& r) { r.height = 768; }, "Economy image dimensions are not supported"},
      {"1344 x 768", [](auto& r) { r.width = 1344; r.height = 768; }, ""},
      {"768 x 1344", [](auto& r) { r.width = 768; r.height = 1344; }, ""},
      {"budget 1", [](auto& r) { r.remaining_budget_cents = 1; }, "The remaining episode budget is too low for this image"},
      {"budget 2", [](auto& r) { r.remaining_budget_cents = 2; }, ""},
      {"asset name before prompt", [](auto& r) { r.asset_name = "a.b"; r.prompt = ""; }, "Asset name is not valid"},
  };
  for (const Case& c : cases) {
    auto r = valid_request();
    c.change(r);
    auto checked = validate_runware_request(r);
    // An empty string stands for success, so passing and failing cases share one table.
    EXPECT_EQ(checked ? "" : checked.error().text(), c.want) << c.name;
  }
}

TEST(RunwareErrorMessage, SubjectsPassOthersBecomeTheGenericSentence) {
  EXPECT_EQ(runware_error_message(Error("Runware declined the image request: nsfw")), "Runware declined the image request: nsfw");
  EXPECT_EQ(runware_error_message(Error("Runware image generation failed with HTTP status 500 Internal Server Error")),
            "Runware image generation failed with HTTP status 500 Internal Server Error");
  EXPECT_EQ(runware_error_message(Error("A generated asset with this name already exists")),
            "A generated asset with this name already exists");
  // The source revision message names no listed subject, so it becomes the generic sentence.
  EXPECT_EQ(runware_error_message(Error("Asset source revision is not valid")), kGenericFailure);
  // Only the outermost message counts.
  EXPECT_EQ(runware_error_message(Error("HTTP status 401").context("Runware image download failed")), kGenericFailure);
  // The subject match is case-sensitive, so the lower-case status text is not passed through.
  EXPECT_EQ(runware_error_message(Error("http status 500")), kGenericFailure);
}

TEST(SniffRunwareImage, FormatsByLeadingBytes) {
  EXPECT_EQ(sniff_runware_image(testkit::make_png(1, 1)).value(), "png");
  EXPECT_EQ(sniff_runware_image(testkit::make_jpeg_head()).value(), "jpg");
  EXPECT_EQ(sniff_runware_image(testkit::make_webp_head()).value(), "webp");
  // Refused: a GIF head, a PNG signature one byte short, a RIFF container whose tag is not WEBP,
  // and no bytes at all.
  for (std::string bytes : {testkit::make_gif_head(), std::string("\x89PNG\r\n\x1a", 7), std::string("RIFF\0\0\0\0WEBX", 12),
                            std::string()}) {
    auto sniffed = sniff_runware_image(bytes);
    ASSERT_FALSE(sniffed);
    EXPECT_EQ(sniffed.error().text(), kUnsupportedFormat);
  }
}

TEST(CostInCents, CeilingOfTheDoubleProductClamped) {
  const struct {
    const char* json;
    uint32_t want;
  } cases[] = {
      {"0.0038", 1}, {"0.04", 4},   {"0.07", 8},          {"0.05", 5},          {"0", 0},
      {"-0.5", 0},   {"\"0.05\"", 2}, {"null", 2},        {"3", 300},           {"1e12", 4294967295u},
      {"42949672.95", 4294967295u}, {"42949672.94", 4294967294u},
  };
  // Traced: 0.0038 × 100 = 0.38, which rounds up to 1. 0.07 × 100.0 comes out just above 7 in
  // double arithmetic, giving 8. -0.5 and 0 give 0, and a quoted string or null gives the fallback
  // of 2. 42949672.94 gives 4294967294, while .95 and 1e12 hit the clamp.
  for (const auto& c : cases) {
    auto value = json::read_from_json_text<json::Value>(c.json);
    ASSERT_TRUE(value) << c.json;
    EXPECT_EQ(cost_in_cents(&*value), c.want) << c.json;
  }
  // A null cost pointer falls back to 2 cents, the same as a value that is not a number.
  EXPECT_EQ(cost_in_cents(nullptr), 2u);
}

}  // namespace
}  // namespace qv::runware
