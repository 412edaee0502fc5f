// generate_openai_image through qv-invoke and the real dispatcher, against the fake OpenAI Images
// API on 127.0.0.1 with its test CA, the key stored with store_openai_api_key in a private Secret
// Service (this test runs inside its own keyring session).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "apps/desktop/core/base64.h"
#include "apps/desktop/json/json.h"
#include "tests/kit/fake_openai_images.h"
#include "tests/kit/fake_provider_invoke_test.h"
#include "tests/kit/invoke_runner.h"
#include "tests/kit/scratch_folder.h"
#include "tests/kit/test_images.h"

namespace qv::images {
namespace {

namespace fs = std::filesystem;
using testkit::folder_names;
using testkit::json_text;
using testkit::read_bytes;

constexpr const char* kKey = "sk-test-images-0123456789abcdef";
// The text the page gets for failures whose detail is not passed through, as the cases below
// expect.
constexpr const char* kGeneric = "OpenAI image generation failed. Check the provider connection and try again.";
// A lower-case version 4 UUID, the form of a requestId made when the answer has none.
const std::regex kUuidV4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
// A UTC time ending in +00:00, with no fraction or with 3, 6 or 9 fraction digits.
const std::regex kRfc3339("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d{3}|\\.\\d{6}|\\.\\d{9})?\\+00:00$");

class ImageInvoke : public testkit::FakeProviderInvokeTest<testkit::FakeOpenAIImages> {
 protected:
  // Each test starts with the key stored, the fake's default answer, no recorded requests and an
  // empty images folder.
  void SetUp() override {
    KeyringInvokeTest::SetUp();
    // Stops when the base setup skipped or failed, so the key is not stored.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(invoke("store_openai_api_key", std::string(R"({"apiKey":")") + kKey + "\"}"), "RESOLVE null");
    fake_->set_answer({});
    server_->clear_requests();
    images_ = root_.path() / "images";
    fs::create_directory(images_);
  }

  // The request object; `members` (key to JSON text) are added or take the defaults' place.
  static std::string request(const fs::path& output, std::map<std::string, std::string> members = {}) {
    // The prompt has spaces at both ends, so the answer and the sent body show it trimmed.
    std::map<std::string, std::string> all = {{"prompt", R"("  Hero waves from a hill  ")"},
                                              {"outputPath", json_text(output.string())},
                                              {"size", R"("1024x1024")"},
                                              {"spendApproved", "true"},
                                              {"authorizedMaximumCents", "25"}};
    return testkit::request_args(std::move(all), members);
  }

  // The JSON after "RESOLVE ", or empty for a REJECT line, so a failed call shows as an empty
  // reply.
  static std::string reply_json(const std::string& line) { return line.rfind("RESOLVE ", 0) == 0 ? line.substr(8) : ""; }

  fs::path images_;
};

// Writes through a symlinked folder. The answer names the canonical path in the real folder, the
// negative prompt arrives trimmed, and exactly one POST, carrying the bearer key and the composed
// prompt, reaches the fake.
TEST_F(ImageInvoke, WritesTheImageThroughALinkedFolderAndAnswersItsProvenance) {
  fs::create_directory_symlink(images_, root_.path() / "linked");
  const std::string line = invoke("generate_openai_image",
                                  request(root_.path() / "linked" / "hero.png", {{"negativePrompt", R"("  blurry text \n")"}}));
  const std::string reply = reply_json(line);
  ASSERT_FALSE(reply.empty()) << line;

  auto value = json::read_from_json_text<json::Value>(reply);
  ASSERT_TRUE(value);
  // generatedAt is read from the reply because it depends on the clock; the rest of the reply is
  // compared as exact text.
  const std::string generated_at = value->find("provenance")->find("generatedAt")->as_string();
  EXPECT_TRUE(std::regex_match(generated_at, kRfc3339)) << generated_at;
  const std::string png = testkit::make_png(1024, 1024);
  const fs::path canonical = fs::canonical(images_) / "hero.png";
  const std::string want =
      R"({"outputPath":)" + json_text(canonical.string()) + R"(,"previewDataUrl":"data:image/png;base64,)" +
      base64_encode(png) + R"(","bytesWritten":)" + std::to_string(png.size()) +
      R"(,"width":1024,"height":1024,"mimeType":"image/png","provenance":{"provider":"openai-images",)"
      R"("model":"gpt-image-2","requestId":"req_fake_images_1","executionMode":"live","generatedAt":")" +
      generated_at +
      R"(","prompt":"Hero waves from a hill","negativePrompt":"blurry text","size":"1024x1024","quality":"high",)"
      R"("outputFormat":"png","transparentBackground":false,"authorizedMaximumCents":25,"actualCostCents":null}})";
  EXPECT_EQ(reply, want);
  EXPECT_EQ(read_bytes(canonical), png);
  EXPECT_EQ(folder_names(images_), std::vector<std::string>{"hero.png"});

  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/v1/images/generations");
  EXPECT_EQ(requests[0].host, "api.openai.com");
  EXPECT_EQ(requests[0].header("authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].body,
            R"({"model":"gpt-image-2","prompt":"Hero waves from a hill\n\nAvoid: blurry text","n":1,"size":"1024x1024",)"
            R"("quality":"high","output_format":"png","background":"opaque"})");
}

// Each rule's refusal text reaches the page unchanged. No request reaches the fake, the existing
// file keeps its content, and nothing is written to the images folder.
TEST_F(ImageInvoke, RefusedBeforeAnyRequest) {
  const fs::path target = images_ / "hero.png";
  testkit::ScratchFolder scratch;
  const fs::path existing = scratch.write("existing.png", "earlier image");
  fs::create_directory(images_ / "folder.png");
  const struct {
    std::string args;
    std::string want;
  } cases[] = {
      {request(target, {{"spendApproved", "false"}}), "Explicit provider cost acknowledgement and a non-zero amount are required"},
      {request(target, {{"authorizedMaximumCents", "0"}}), "Explicit provider cost acknowledgement and a non-zero amount are required"},
      {request(target, {{"transparentBackground", "true"}}), "gpt-image-2 does not support transparent background output"},
      {request(target, {{"prompt", R"(" \n ")"}}),
       "Image prompt must contain between 1 and 32000 characters"},
      {request(target, {{"negativePrompt", json_text(std::string(8'001, 'n'))}}), "Negative prompt must not exceed 8000 characters"},
      {request("images/hero.png"), "Generated image output path must be absolute"},
      {request(images_ / "hero.jpg"), "Generated image output must use the .png extension"},
      {request(images_ / "hero.png.tmp"), "Generated image output must use the .png extension"},
      {request(images_ / "missing" / "hero.png"), "Generated image output directory does not exist"},
      {request(images_ / "folder.png"), "Generated image output must be a regular file"},
      {request(existing), "Generated image output already exists; approve overwrite to replace it"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invoke("generate_openai_image", c.args), "REJECT " + c.want) << c.args.substr(0, 200);
  }
  EXPECT_EQ(read_bytes(existing), "earlier image");
  EXPECT_EQ(folder_names(images_), std::vector<std::string>{"folder.png"});

  // With the key deleted, the call is refused before any request, with the vault's own text rather
  // than the generic one.
  ASSERT_EQ(invoke("delete_openai_api_key", "{}"), "RESOLVE null");
  EXPECT_EQ(invoke("generate_openai_image", request(target)), "REJECT OpenAI API key is not configured");
  EXPECT_TRUE(server_->requests().empty());
}

// Without an x-request-id the provenance carries a fresh UUID v4. A blank negative prompt is
// recorded as null and adds no Avoid part to the sent prompt, and overwrite replaces the earlier
// file.
TEST_F(ImageInvoke, OverwriteWithoutRequestIdOrNegativePrompt) {
  const fs::path target = images_ / "hero.png";
  std::ofstream(target) << "earlier image";
  testkit::OpenAIImagesAnswer answer;
  answer.request_id.reset();
  fake_->set_answer(answer);
  const std::string reply =
      reply_json(invoke("generate_openai_image", request(target, {{"overwrite", "true"}, {"negativePrompt", R"("  \t ")"}})));
  ASSERT_FALSE(reply.empty());
  auto value = json::read_from_json_text<json::Value>(reply);
  ASSERT_TRUE(value);
  const json::Value* provenance = value->find("provenance");
  EXPECT_TRUE(std::regex_match(provenance->find("requestId")->as_string(), kUuidV4));
  EXPECT_TRUE(provenance->find("negativePrompt")->is_null());
  EXPECT_EQ(read_bytes(target), testkit::make_png(1024, 1024));
  EXPECT_EQ(folder_names(images_), std::vector<std::string>{"hero.png"});
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].body.find(R"("prompt":"Hero waves from a hill","n":1)"), std::string::npos) << requests[0].body;
}

// Each answer below is refused after exactly one request, with no retry, and leaves the earlier
// file and the folder unchanged.
TEST_F(ImageInvoke, AnswersThatWriteNothingAndAreNotRetried) {
  const std::string b64 = base64_encode(testkit::make_png(1024, 1024));
  std::string padded_png = testkit::make_png(1024, 1024);
  while (padded_png.size() % 3 == 0) padded_png += '\0';  // the base64 text then needs padding
  // Example: 3k+1 bytes encode to 4k+4 characters ending in "=="; stripping leaves 4k+2, which the
  // assert below shows is not a multiple of four.
  std::string unpadded = base64_encode(padded_png);
  while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
  ASSERT_NE(unpadded.size() % 4, 0u);
  // Builds a default answer with one change applied.
  auto with = [](auto change) {
    testkit::OpenAIImagesAnswer a;
    change(a);
    return a;
  };
  const struct {
    const char* name;
    testkit::OpenAIImagesAnswer answer;
    std::string want;
  } cases[] = {
      {"wrong size", with([](auto& a) { a.image = testkit::make_png(1536, 1024); }), kGeneric},
      {"JPEG", with([](auto& a) { a.image = testkit::make_jpeg_head(); }), "OpenAI image response was not a PNG"},
      {"line break", with([&](auto& a) { a.b64_json = b64.substr(0, 76) + "\\n" + b64.substr(76); }), kGeneric},
      {"no padding", with([&](auto& a) { a.b64_json = unpadded; }), kGeneric},
      {"two items", with([](auto& a) { a.items = 2; }), kGeneric},
      {"status 500", with([](auto& a) { a.status = 500; }),
       "OpenAI image generation failed with HTTP status 500 Internal Server Error"},
      {"status 201", with([](auto& a) { a.status = 201; }), "OpenAI image generation failed with HTTP status 201 Created"},
      {"100 MiB + 1 announced", with([](auto& a) { a.announced_length = 104'857'601; }),
       "OpenAI image response exceeded the 100 MiB safety limit"},
  };
  // The target holds earlier content and overwrite is allowed, so any write would show in the
  // content check.
  const fs::path target = images_ / "hero.png";
  std::ofstream(target) << "earlier image";
  for (const auto& c : cases) {
    fake_->set_answer(c.answer);
    server_->clear_requests();
    EXPECT_EQ(invoke("generate_openai_image", request(target, {{"overwrite", "true"}})), "REJECT " + c.want) << c.name;
    // One request per case: a refused answer is never sent again.
    EXPECT_EQ(server_->requests().size(), 1u) << c.name;
    EXPECT_EQ(read_bytes(target), "earlier image") << c.name;
    EXPECT_EQ(folder_names(images_), std::vector<std::string>{"hero.png"}) << c.name;
  }
}

}  // namespace
}  // namespace qv::images

namespace qv::images {
namespace {

// Two identical calls for one output at once, ten times over: one image is paid for, and the call
// that waited answers that very image.
TEST_F(ImageInvoke, TwoIdenticalCallsAtOncePayForOneImage) {
  // Five rounds with overwrite off and five with it on, each on a fresh output. With overwrite
  // off, the waiter is answered from the note before the path check that would refuse the
  // now-existing file.
  for (const bool overwrite : {false, true}) {
    for (int round = 0; round < 5; ++round) {
      const fs::path output = images_ / ("pair-" + std::to_string(overwrite) + "-" + std::to_string(round) + ".png");
      testkit::OpenAIImagesAnswer answer;
      // The gate holds the fake's answer, so the first request stays in flight while the second
      // call starts.
      answer.gate = std::make_shared<testkit::AnswerGate>();
      fake_->set_answer(answer);
      server_->clear_requests();
      auto env = testkit::seam_variables(*server_);
      env["XDG_DATA_HOME"] = (root_.path() / "data").string();
      // Both children run with one environment and identical arguments, so their fingerprints
      // match.
      const std::vector<std::string> args{"generate_openai_image",
                                          request(output, {{"overwrite", overwrite ? "true" : "false"}})};
      testkit::InvokeChild a(program_, args, env);
      testkit::InvokeChild b(program_, args, env);
      // The image is held until the other call waits for the output (or, unguarded, pays too).
      ASSERT_TRUE(answer.gate->wait_for_arrivals(1));
      // Waits up to 60 s until one child is seen waiting on the lock, or until a second request
      // arrives, which would mean both calls are paying.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!testkit::wait_for_flock_waiter({a.pid(), b.pid()}, std::chrono::seconds(0)) && answer.gate->arrivals() < 2 &&
             std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      // Releasing the image lets the holder write it and leave its note before the waiter reads
      // the note.
      answer.gate->open();
      const std::string first = a.finish();
      const std::string second = b.finish();
      EXPECT_TRUE(first.starts_with("RESOLVE ")) << first;
      // Equal replies, requestId and generatedAt included, show that the second reply was built
      // from the first call's note.
      EXPECT_EQ(first, second);
      EXPECT_EQ(server_->requests().size(), 1u) << output;
      EXPECT_EQ(read_bytes(output), testkit::make_png(1024, 1024));
    }
  }
  // Ten outputs in all, 2 × 5 rounds, and no other names are listed.
  EXPECT_EQ(folder_names(images_).size(), 10u);
}

// A temporary a killed call left beside the output is gone after the next call; other files stay.
TEST_F(ImageInvoke, TheNextCallRemovesATemporaryAKilledCallLeft) {
  // A name that matches the temporary pattern, holding a cut-off PNG.
  const fs::path left = images_ / ".quorvane-0f1e2d3c-0000-4000-8000-000000000000.png.tmp";
  std::ofstream(left) << "\x89PNG cut off";
  std::ofstream(images_ / "notes.tmp") << "not ours";
  const std::string line = invoke("generate_openai_image", request(images_ / "hero.png"));
  EXPECT_TRUE(line.starts_with("RESOLVE ")) << line;
  // Only the matching temporary is removed; notes.tmp lacks the prefix and stays.
  EXPECT_EQ(folder_names(images_), (std::vector<std::string>{"hero.png", "notes.tmp"}));
}

}  // namespace
}  // namespace qv::images
