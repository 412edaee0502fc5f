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

#include "apps/desktop/core/base64.h"
#include "apps/desktop/json/json.h"
#include "tests/kit/fake_openai_images.h"
#include "tests/kit/invoke_runner.h"
#include "tests/kit/scratch_folder.h"
#include "tests/kit/test_images.h"
#include "tests/kit/test_pki.h"

namespace qv::images {
namespace {

namespace fs = std::filesystem;
using testkit::folder_names;
using testkit::read_bytes;

constexpr const char* kKey = "sk-test-images-0123456789abcdef";
constexpr const char* kGeneric = "OpenAI image generation failed. Check the provider connection and try again.";
const std::regex kUuidV4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
const std::regex kRfc3339("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d{3}|\\.\\d{6}|\\.\\d{9})?\\+00:00$");

std::string json_text(std::string_view s) {
  std::string out;
  json::append_json_string(out, s);
  return out;
}

class ImageInvoke : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv("QV_TEST_KEYRING") == nullptr) return;
    pki_folder_ = std::make_unique<testkit::ScratchFolder>();
    pki_ = testkit::make_test_pki(pki_folder_->path(), testkit::provider_host_names());
    server_ = std::make_unique<testkit::FakeProviderServer>(pki_);
    fake_ = std::make_unique<testkit::FakeOpenAIImages>(*server_);
  }
  static void TearDownTestSuite() {
    fake_.reset();
    server_.reset();
    pki_folder_.reset();
  }
  void SetUp() override {
    if (std::getenv("QV_TEST_KEYRING") == nullptr) GTEST_SKIP() << "runs inside its own keyring (ctest)";
    if (const char* why = std::getenv("QV_TEST_KEYRING_ERROR"); why != nullptr && *why != '\0') {
      FAIL() << "the Secret Service test keyring is not available: " << why;
    }
    const char* program = std::getenv("QV_INVOKE");
    ASSERT_NE(program, nullptr) << "QV_INVOKE names the qv-invoke program";
    program_ = program;
    ASSERT_EQ(invoke("store_openai_api_key", std::string(R"({"apiKey":")") + kKey + "\"}"), "RESOLVE null");
    fake_->set_answer({});
    server_->clear_requests();
    images_ = root_.path() / "images";
    fs::create_directory(images_);
  }

  std::string invoke(const std::string& command, const std::string& args) {
    return testkit::run_qv_invoke(program_, {command, args},
                                  {{"XDG_DATA_HOME", (root_.path() / "data").string()},
                                   {"QUORVANE_TEST_CONNECT_TO", server_->connect_to()},
                                   {"QUORVANE_TEST_CA_FILE", pki_.ca_cert.string()}});
  }

  // The request object; `members` (key to JSON text) are added or take the defaults' place.
  static std::string request(const fs::path& output, std::map<std::string, std::string> members = {}) {
    std::map<std::string, std::string> all = {{"prompt", R"("  Hero waves from a hill  ")"},
                                              {"outputPath", json_text(output.string())},
                                              {"size", R"("1024x1024")"},
                                              {"spendApproved", "true"},
                                              {"authorizedMaximumCents", "25"}};
    for (auto& [key, value] : members) all[key] = value;
    std::string out = R"({"request":{)";
    for (const auto& [key, value] : all) out += (out.back() == '{' ? "" : ",") + json_text(key) + ":" + value;
    return out + "}}";
  }

  static std::string reply_json(const std::string& line) { return line.rfind("RESOLVE ", 0) == 0 ? line.substr(8) : ""; }

  static inline std::unique_ptr<testkit::ScratchFolder> pki_folder_;
  static inline testkit::TestPki pki_;
  static inline std::unique_ptr<testkit::FakeProviderServer> server_;
  static inline std::unique_ptr<testkit::FakeOpenAIImages> fake_;
  std::string program_;
  testkit::ScratchFolder root_;
  fs::path images_;
};

TEST_F(ImageInvoke, WritesTheImageThroughALinkedFolderAndAnswersItsProvenance) {
  fs::create_directory_symlink(images_, root_.path() / "linked");
  const std::string line = invoke("generate_openai_image",
                                  request(root_.path() / "linked" / "hero.png", {{"negativePrompt", R"("  blurry text \n")"}}));
  const std::string reply = reply_json(line);
  ASSERT_FALSE(reply.empty()) << line;

  auto value = json::read_from_json_text<json::Value>(reply);
  ASSERT_TRUE(value);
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

  ASSERT_EQ(invoke("delete_openai_api_key", "{}"), "RESOLVE null");
  EXPECT_EQ(invoke("generate_openai_image", request(target)), "REJECT OpenAI API key is not configured");
  EXPECT_TRUE(server_->requests().empty());
}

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

TEST_F(ImageInvoke, AnswersThatWriteNothingAndAreNotRetried) {
  const std::string b64 = base64_encode(testkit::make_png(1024, 1024));
  std::string padded_png = testkit::make_png(1024, 1024);
  while (padded_png.size() % 3 == 0) padded_png += '\0';  // the base64 text then needs padding
  std::string unpadded = base64_encode(padded_png);
  while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
  ASSERT_NE(unpadded.size() % 4, 0u);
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
  const fs::path target = images_ / "hero.png";
  std::ofstream(target) << "earlier image";
  for (const auto& c : cases) {
    fake_->set_answer(c.answer);
    server_->clear_requests();
    EXPECT_EQ(invoke("generate_openai_image", request(target, {{"overwrite", "true"}})), "REJECT " + c.want) << c.name;
    EXPECT_EQ(server_->requests().size(), 1u) << c.name;
    EXPECT_EQ(read_bytes(target), "earlier image") << c.name;
    EXPECT_EQ(folder_names(images_), std::vector<std::string>{"hero.png"}) << c.name;
  }
}

}  // namespace
}  // namespace qv::images
