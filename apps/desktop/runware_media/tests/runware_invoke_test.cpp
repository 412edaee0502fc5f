// generate_runware_image through qv-invoke and the real dispatcher, against the fake Runware task
// endpoint and its image host on 127.0.0.1 with the test CA, the key stored with
// store_runware_api_key in a private Secret Service (this test runs inside its own keyring session).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>

#include "apps/desktop/json/json.h"
#include "tests/kit/fake_runware.h"
#include "tests/kit/invoke_runner.h"
#include "tests/kit/scratch_folder.h"
#include "tests/kit/test_images.h"
#include "tests/kit/test_pki.h"

namespace qv::runware {
namespace {

namespace fs = std::filesystem;
using testkit::folder_names;
using testkit::read_bytes;

constexpr const char* kKey = "rw-test-key-0123456789";
constexpr const char* kGeneric = "Runware media generation failed. No project work was lost; check the provider and retry.";
const std::regex kUuidV4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

std::string json_text(std::string_view s) {
  std::string out;
  json::append_json_string(out, s);
  return out;
}

class RunwareInvoke : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv("QV_TEST_KEYRING") == nullptr) return;
    pki_folder_ = std::make_unique<testkit::ScratchFolder>();
    pki_ = testkit::make_test_pki(pki_folder_->path(), testkit::provider_host_names());
    server_ = std::make_unique<testkit::FakeProviderServer>(pki_);
    fake_ = std::make_unique<testkit::FakeRunware>(*server_);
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
    ASSERT_EQ(invoke("store_runware_api_key", std::string(R"({"apiKey":")") + kKey + "\"}"), "RESOLVE null");
    fake_->set_answer({});
    server_->clear_requests();
  }

  std::string invoke(const std::string& command, const std::string& args) {
    return testkit::run_qv_invoke(program_, {command, args},
                                  {{"XDG_DATA_HOME", (root_.path() / "data").string()},
                                   {"QUORVANE_TEST_CONNECT_TO", server_->connect_to()},
                                   {"QUORVANE_TEST_CA_FILE", pki_.ca_cert.string()}});
  }

  // The request object for `asset`; `members` (key to JSON text) take the defaults' place.
  static std::string request(const std::string& asset, std::map<std::string, std::string> members = {}) {
    std::map<std::string, std::string> all = {{"episodeId", R"("ep-7")"},
                                              {"sourceRevision", R"("rev-3")"},
                                              {"assetName", json_text(asset)},
                                              {"prompt", R"("  A stick figure waves hello  ")"},
                                              {"width", "1024"},
                                              {"height", "1024"},
                                              {"remainingBudgetCents", "10"}};
    for (auto& [key, value] : members) all[key] = value;
    std::string out = R"({"request":{)";
    for (const auto& [key, value] : all) out += (out.back() == '{' ? "" : ",") + json_text(key) + ":" + value;
    return out + "}}";
  }

  fs::path productions() const { return root_.path() / "data" / "com.quorvane.studio" / "productions"; }
  fs::path assets() const { return productions() / "ep-7" / "assets" / "rev-3"; }

  // The reply of one generation with the fake answering `answer`, and the image GETs it caused.
  json::Value generate(const std::string& asset, const testkit::RunwareAnswer& answer,
                       std::map<std::string, std::string> members = {}) {
    fake_->set_answer(answer);
    server_->clear_requests();
    const std::string line = invoke("generate_runware_image", request(asset, std::move(members)));
    auto value = json::read_from_json_text<json::Value>(line.rfind("RESOLVE ", 0) == 0 ? line.substr(8) : "");
    EXPECT_TRUE(value) << line;
    return value ? *value : json::Value();
  }

  static inline std::unique_ptr<testkit::ScratchFolder> pki_folder_;
  static inline testkit::TestPki pki_;
  static inline std::unique_ptr<testkit::FakeProviderServer> server_;
  static inline std::unique_ptr<testkit::FakeRunware> fake_;
  std::string program_;
  testkit::ScratchFolder root_;
};

TEST_F(RunwareInvoke, StoresANewImageAndAnswersTheSameCallFromTheFolder) {
  const std::string line = invoke("generate_runware_image", request("hero_wave"));
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 2u) << line;
  const testkit::RecordedRequest& task = requests[0];
  const testkit::RecordedRequest& download = requests[1];
  EXPECT_EQ(task.method, "POST");
  EXPECT_EQ(task.path, "/v1");
  EXPECT_EQ(task.host, "api.runware.ai");
  EXPECT_EQ(task.header("authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(task.header("content-type"), "application/json");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(task.body, m, std::regex(R"re(^.*"taskUUID":"([^"]*)".*$)re")));
  const std::string task_uuid = m[1];
  EXPECT_TRUE(std::regex_match(task_uuid, kUuidV4)) << task_uuid;
  EXPECT_EQ(task.body, R"([{"height":1024,"includeCost":true,"model":"runware:100@1","numberResults":1,"outputType":["URL"],)"
                       R"("positivePrompt":"A stick figure waves hello","taskType":"imageInference","taskUUID":")" +
                           task_uuid + R"(","width":1024}])");

  EXPECT_EQ(download.method, "GET");
  EXPECT_EQ(download.host, "localhost");
  EXPECT_EQ(download.header("authorization"), std::nullopt);
  ASSERT_TRUE(std::regex_match(download.path, m, std::regex("^/image/ii/(.*)\\.png$")));
  const std::string image_uuid = m[1];

  const fs::path stored = assets() / "hero_wave.png";
  EXPECT_EQ(line, "RESOLVE " + std::string(R"({"outputPath":)") + json_text(stored.string()) +
                      R"(,"width":1024,"height":1024,"provider":"runware","model":"runware:100@1","requestId":")" +
                      image_uuid + R"(","actualCostCents":1,"budgetExceeded":false,"cached":false})");
  EXPECT_EQ(read_bytes(stored), testkit::make_png(1024, 1024));
  EXPECT_EQ(folder_names(assets()), std::vector<std::string>{"hero_wave.png"});

  server_->clear_requests();
  EXPECT_EQ(invoke("generate_runware_image", request("hero_wave", {{"remainingBudgetCents", "2"}})),
            "RESOLVE " + std::string(R"({"outputPath":)") + json_text(stored.string()) +
                R"(,"width":1024,"height":1024,"provider":"runware","model":"runware:100@1","requestId":"cached:hero_wave",)"
                R"("actualCostCents":0,"budgetExceeded":false,"cached":true})");
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(RunwareInvoke, FinishedDownloadIsRecoveredWithoutTraffic) {
  const std::string png = testkit::make_png(1344, 768);
  std::filesystem::create_directories(assets());
  std::ofstream(assets() / ".scene_1.png.pending", std::ios::binary) << png;
  const json::Value reply = generate("scene_1", {}, {{"width", "1344"}, {"height", "768"}, {"remainingBudgetCents", "2"}});
  EXPECT_EQ(reply.find("requestId")->as_string(), "cached:scene_1");
  EXPECT_TRUE(reply.find("cached")->as_bool());
  EXPECT_EQ(reply.find("actualCostCents")->as_unsigned(), 0u);
  EXPECT_EQ(read_bytes(assets() / "scene_1.png"), png);
  EXPECT_EQ(folder_names(assets()), std::vector<std::string>{"scene_1.png"});
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(RunwareInvoke, CostsInCentsAndTheBudgetOverrun) {
  const struct {
    const char* asset;
    std::optional<std::string> cost;
    uint32_t budget;
    uint64_t cents;
    bool exceeded;
  } cases[] = {
      {"cost_007", "0.07", 10, 8, false},
      {"cost_005", "0.05", 4, 5, true},
      {"cost_missing", std::nullopt, 10, 2, false},
      {"cost_text", R"("0.05")", 10, 2, false},
      {"cost_zero", "0", 10, 0, false},
  };
  for (const auto& c : cases) {
    testkit::RunwareAnswer answer;
    answer.cost_json = c.cost;
    const json::Value reply = generate(c.asset, answer, {{"remainingBudgetCents", std::to_string(c.budget)}});
    ASSERT_TRUE(reply.is_object()) << c.asset;
    EXPECT_EQ(reply.find("actualCostCents")->as_unsigned(), c.cents) << c.asset;
    EXPECT_EQ(reply.find("budgetExceeded")->as_bool(), c.exceeded) << c.asset;
    EXPECT_TRUE(fs::is_regular_file(assets() / (std::string(c.asset) + ".png"))) << c.asset;
  }

  testkit::RunwareAnswer no_image_uuid;
  no_image_uuid.image_uuid = false;
  const json::Value reply = generate("no_uuid", no_image_uuid);
  std::smatch m;
  const std::string body = server_->requests().at(0).body;
  ASSERT_TRUE(std::regex_match(body, m, std::regex(R"re(^.*"taskUUID":"([^"]*)".*$)re")));
  EXPECT_EQ(reply.find("requestId")->as_string(), m[1].str());
}

TEST_F(RunwareInvoke, RefusedBeforeAnyRequestAndBeforeTheFolderExists) {
  const struct {
    std::map<std::string, std::string> members;
    std::string want;
  } cases[] = {
      {{{"remainingBudgetCents", "1"}}, "The remaining episode budget is too low for this image"},
      {{{"remainingBudgetCents", "0"}}, "The remaining episode budget is too low for this image"},
      {{{"height", "768"}}, "Economy image dimensions are not supported"},
      {{{"assetName", R"("hero.png")"}}, "Asset name is not valid"},
      {{{"episodeId", R"("ep_7")"}}, "Episode id is not valid"},
      {{{"prompt", R"("  eleven byte  ")"}}, "Image prompt must contain between 12 and 32000 characters"},
      {{{"sourceRevision", R"("rev/3")"}}, kGeneric},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invoke("generate_runware_image", request("hero", c.members)), "REJECT " + c.want) << c.want;
  }
  ASSERT_EQ(invoke("delete_runware_api_key", "{}"), "RESOLVE null");
  EXPECT_EQ(invoke("generate_runware_image", request("hero")), "REJECT Runware API key is not configured");
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_FALSE(fs::exists(productions()));
}

TEST_F(RunwareInvoke, FailuresAfterTheTaskWriteNoFile) {
  auto with = [](auto change) {
    testkit::RunwareAnswer a;
    change(a);
    return a;
  };
  const struct {
    const char* name;
    testkit::RunwareAnswer answer;
    std::string want;
    size_t requests;
  } cases[] = {
      {"declined with data", with([](auto& a) { a.declined = "Prompt flagged by the content filter"; }),
       "Runware declined the image request: Prompt flagged by the content filter", 1},
      {"task status 500", with([](auto& a) { a.task_status = 500; }),
       "Runware image generation failed with HTTP status 500 Internal Server Error", 1},
      {"http image address", with([](auto& a) { a.image_url = "http://localhost/image/ii/plain.png"; }), kGeneric, 1},
      {"download 404", with([](auto& a) { a.download_status = 404; }), kGeneric, 2},
      {"GIF", with([](auto& a) { a.image = testkit::make_gif_head(); }), kGeneric, 2},
      {"empty data", with([](auto& a) { a.empty_data = true; }), kGeneric, 1},
      {"usable task answer over 2 MiB", with([](auto& a) { a.task_padding = 2 * 1024 * 1024; }), kGeneric, 1},
      {"task answer not JSON", with([](auto& a) { a.task_body = "<html>busy</html>"; }), kGeneric, 1},
      {"download of 100 MiB + 1 announced", with([](auto& a) { a.download_announced_length = 104'857'601; }), kGeneric, 2},
  };
  for (const auto& c : cases) {
    fake_->set_answer(c.answer);
    server_->clear_requests();
    EXPECT_EQ(invoke("generate_runware_image", request("hero")), "REJECT " + c.want) << c.name;
    EXPECT_EQ(server_->requests().size(), c.requests) << c.name;
    EXPECT_EQ(folder_names(assets()), std::vector<std::string>{}) << c.name;
  }
}

}  // namespace
}  // namespace qv::runware
