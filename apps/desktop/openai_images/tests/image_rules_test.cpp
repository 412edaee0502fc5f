// The request, prompt and output-path rules of one OpenAI image, before any traffic.
#include "apps/desktop/openai_images/image_rules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tests/kit/scratch_folder.h"

namespace qv::images {
namespace {

namespace fs = std::filesystem;

bridge::OpenAIImageGenerationRequest valid_request() {
  bridge::OpenAIImageGenerationRequest r;
  r.prompt = "A stick figure waves";
  r.output_path = "/tmp/out.png";
  r.spend_approved = true;
  r.authorized_maximum_cents = 25;
  return r;
}

std::string rule_text(const bridge::OpenAIImageGenerationRequest& r) {
  auto checked = validate_image_request(r);
  return checked ? "" : checked.error().text();
}

TEST(ImageRequestRules, EachRuleInOrder) {
  struct Case {
    const char* name;
    std::function<void(bridge::OpenAIImageGenerationRequest&)> change;
    std::string_view want;
  };
  std::string three_byte;
  for (int i = 0; i < 20'000; ++i) three_byte += "\xE6\x98\x9F";  // 60,000 bytes
  const Case cases[] = {
      {"valid", [](auto&) {}, ""},
      {"blank prompt", [](auto& r) { r.prompt = " \t\n\u3000"; }, kPromptLength},
      {"32,000 bytes after trimming", [](auto& r) { r.prompt = "  " + std::string(32'000, 'a') + "\n"; }, ""},
      {"32,001 bytes", [](auto& r) { r.prompt = std::string(32'001, 'a'); }, kPromptLength},
      {"60,000 bytes of 20,000 characters", [&](auto& r) { r.prompt = three_byte; }, kPromptLength},
      {"8,000-byte negative prompt", [](auto& r) { r.negative_prompt = std::string(8'000, 'n'); }, ""},
      {"8,001-byte negative prompt of spaces", [](auto& r) { r.negative_prompt = "n" + std::string(8'000, ' '); },
       kNegativePromptLength},
      {"spend not approved", [](auto& r) { r.spend_approved = false; }, kCostAcknowledgement},
      {"zero cents", [](auto& r) { r.authorized_maximum_cents = 0; }, kCostAcknowledgement},
      {"prompt before cost", [](auto& r) { r.prompt = ""; r.authorized_maximum_cents = 0; }, kPromptLength},
      {"transparent background", [](auto& r) { r.transparent_background = true; }, kTransparentBackground},
  };
  for (const Case& c : cases) {
    auto r = valid_request();
    c.change(r);
    EXPECT_EQ(rule_text(r), c.want) << c.name;
  }
}

TEST(ImageRequestRules, ComposedPromptAndRecordedNegativePrompt) {
  auto r = valid_request();
  r.prompt = "  Hero on a hill \n";
  EXPECT_EQ(compose_image_prompt(r), "Hero on a hill");
  EXPECT_EQ(trimmed_negative_prompt(r), std::nullopt);
  r.negative_prompt = " \t ";
  EXPECT_EQ(compose_image_prompt(r), "Hero on a hill");
  EXPECT_EQ(trimmed_negative_prompt(r), std::nullopt);
  r.negative_prompt = "  text, logos\u00A0";
  EXPECT_EQ(compose_image_prompt(r), "Hero on a hill\n\nAvoid: text, logos");
  EXPECT_EQ(trimmed_negative_prompt(r), "text, logos");
}

TEST(ImageOutputPath, Rules) {
  testkit::ScratchFolder dir;
  const fs::path d = dir.path();
  dir.write("existing.png", "old");
  fs::create_directory(d / "folder.png");
  fs::create_symlink(d / "existing.png", d / "link.png");
  fs::create_directory_symlink(d, d / "linked-folder");
  struct Case {
    fs::path path;
    bool overwrite;
    std::string_view want;
  };
  const Case cases[] = {
      {"relative.png", false, kOutputNotAbsolute},
      {d / "image.jpg", false, kOutputExtension},
      {d / "image.png.tmp", false, kOutputExtension},
      {d / "image", false, kOutputExtension},
      {d / "image.pngx", false, kOutputExtension},
      {d / "image.PNG", false, ""},
      {d / "image.pNg", false, ""},
      {d / "missing" / "image.png", false, kOutputNoDirectory},
      {d / "existing.png" / "image.png", false, kOutputNoDirectory},
      {d / "linked-folder" / "new.png", false, ""},
      {d / "folder.png", true, kOutputNotRegular},
      {d / "link.png", true, kOutputNotRegular},
      {d / "existing.png", false, kOutputExists},
      {d / "existing.png", true, ""},
  };
  for (const Case& c : cases) {
    auto checked = check_image_output_path(c.path, c.overwrite);
    EXPECT_EQ(checked ? "" : checked.error().text(), c.want) << c.path;
  }
  EXPECT_EQ(testkit::read_bytes(d / "existing.png"), "old");
}

}  // namespace
}  // namespace qv::images
