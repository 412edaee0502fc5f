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
#include <thread>
#include <string>

#include "apps/desktop/json/json.h"
#include "tests/kit/fake_runware.h"
#include "tests/kit/fake_provider_invoke_test.h"
#include "tests/kit/invoke_runner.h"
#include "tests/kit/scratch_folder.h"
#include "tests/kit/test_images.h"

namespace qv::runware {
namespace {

namespace fs = std::filesystem;
using testkit::folder_names;
using testkit::json_text;
using testkit::read_bytes;

// SetUp stores this key, and the task request must carry it as a bearer token.
constexpr const char* kKey = "rw-test-key-0123456789";
// The same text as kGenericFailure, written out so the test compares against the exact sentence
// the page shows.
constexpr const char* kGeneric = "Runware media generation failed. No project work was lost; check the provider and retry.";
// Version nibble 4 and variant nibble 8 to b: each task UUID must be a random version-4 UUID in
// lower case.
const std::regex kUuidV4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

class RunwareInvoke : public testkit::FakeProviderInvokeTest<testkit::FakeRunware> {
 protected:
  // Stores the key through the same invoke path the page uses. It then resets the fake's answer
  // and the request log, so the store call is never counted by a test.
  void SetUp() override {
    KeyringInvokeTest::SetUp();
    // Nothing more runs when the base setup skipped or failed.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(invoke("store_runware_api_key", std::string(R"({"apiKey":")") + kKey + "\"}"), "RESOLVE null");
    fake_->set_answer({});
    server_->clear_requests();
  }

  // The request object for `asset`; `members` (key to JSON text) take the defaults' place.
  static std::string request(const std::string& asset, std::map<std::string, std::string> members = {}) {
    // The defaults give the prompt surrounding spaces, so the task body can show it trimmed, and
    // set a budget of 10 cents.
    std::map<std::string, std::string> all = {{"episodeId", R"("ep-7")"},
                                              {"sourceRevision", R"("rev-3")"},
                                              {"assetName", json_text(asset)},
                                              {"prompt", R"("  A stick figure waves hello  ")"},
                                              {"width", "1024"},
                                              {"height", "1024"},
                                              {"remainingBudgetCents", "10"}};
    return testkit::request_args(std::move(all), members);
  }

  fs::path productions() const { return root_.path() / "data" / "com.quorvane.studio" / "productions"; }
  // The same layout asset_folder builds: productions, then the episode id, then "assets", then the
  // source revision.
  fs::path assets() const { return productions() / "ep-7" / "assets" / "rev-3"; }

  // The reply of one generation with the fake answering `answer`, and the image GETs it caused.
  json::Value generate(const std::string& asset, const testkit::RunwareAnswer& answer,
                       std::map<std::string, std::string> members = {}) {
    fake_->set_answer(answer);
    server_->clear_requests();
    const std::string line = invoke("generate_runware_image", request(asset, std::move(members)));
    // Any line not starting with "RESOLVE " is parsed as empty text and fails. The EXPECT then
    // prints the raw line, and a null Value is returned.
    auto value = json::read_from_json_text<json::Value>(line.rfind("RESOLVE ", 0) == 0 ? line.substr(8) : "");
    EXPECT_TRUE(value) << line;
    return value ? *value : json::Value();
  }

  // qv-invoke for `asset` started in the background, against the fake.
  std::unique_ptr<testkit::InvokeChild> start(const std::string& asset, const testkit::InvokeLimits& limits = {}) {
    // The child gets the fake's seam variables and the scratch data home, as invoke does. It runs
    // in the background, so a test can limit it, kill it or race two of them.
    auto env = testkit::seam_variables(*server_);
    env["XDG_DATA_HOME"] = (root_.path() / "data").string();
    return std::make_unique<testkit::InvokeChild>(program_, std::vector<std::string>{"generate_runware_image", request(asset)},
                                                  env, limits);
  }

  size_t count(const std::string& method, const std::string& path_prefix) const {
    size_t n = 0;
    // Counts logged requests by method and path prefix. Nothing is cleared here, so a count covers
    // everything since the last clear.
    for (const auto& r : server_->requests()) n += r.method == method && r.path.starts_with(path_prefix);
    return n;
  }
};

// A crash part-way through storing the image, and a write the disk refuses part-way: the next call
// fetches the same paid image again (one task, two downloads) and stores it whole, never the
// cut-off bytes; the killed call's temporary is gone.
TEST_F(RunwareInvoke, AWriteCutOffPartWayIsNeverStored) {
  const std::string png = testkit::make_png(1024, 1024);
  // The image must be larger than the 102,400-byte file size limit, so that storing it is cut off
  // part-way.
  ASSERT_GT(png.size(), 102'400u);
  // With killed set, the child dies at the limit and reports EXIT. Otherwise the write fails, and
  // the call rejects with the generic sentence.
  for (const bool killed : {true, false}) {
    const std::string asset = killed ? "crashed" : "disk_full";
    server_->clear_requests();
    testkit::InvokeLimits limits;
    limits.file_size_limit = 102'400;
    limits.killed_at_limit = killed;
    const std::string first = start(asset, limits)->finish();
    if (killed) {
      EXPECT_TRUE(first.starts_with("EXIT ")) << first;
    } else {
      EXPECT_EQ(first, "REJECT " + std::string(kGeneric));
    }

    // The re-run makes one POST and two image GETs in all, so it reused the first call's paid task
    // and only downloaded again.
    const std::string line = invoke("generate_runware_image", request(asset));
    const auto reply = json::read_from_json_text<json::Value>(line.rfind("RESOLVE ", 0) == 0 ? line.substr(8) : "");
    ASSERT_TRUE(reply) << asset << ": " << line;
    EXPECT_FALSE(reply->find("cached")->as_bool()) << asset;
    // The re-run reports a cost of 1 cent and cached as false, although it posted no task of its
    // own.
    EXPECT_EQ(reply->find("actualCostCents")->as_unsigned(), 1u) << asset;
    EXPECT_EQ(read_bytes(assets() / (asset + ".png")), png) << asset;
    EXPECT_EQ(count("POST", "/v1"), 1u) << asset;
    EXPECT_EQ(count("GET", "/image/"), 2u) << asset;
  }
  // Only the two final images remain: no pending file, temporary or kept task answer is left
  // behind.
  EXPECT_EQ(folder_names(assets()), (std::vector<std::string>{"crashed.png", "disk_full.png"}));
}

// A pending file an earlier version left empty or cut off is not trusted: it is removed and the
// image is made again, never answered as stored and never a dead end.
TEST_F(RunwareInvoke, AnEmptyOrCutOffPendingFileIsMadeAgain) {
  const std::string png = testkit::make_png(1024, 1024);
  const struct {
    const char* asset;
    std::string pending;
  } cases[] = {{"empty", ""}, {"cut_off", png.substr(0, 102'400)}};
  // The empty case and a PNG cut after 102,400 bytes both leave a pending file that must not be
  // trusted.
  for (const auto& c : cases) {
    fs::create_directories(assets());
    std::ofstream(assets() / ("." + std::string(c.asset) + ".png.pending"), std::ios::binary) << c.pending;
    const json::Value reply = generate(c.asset, {});
    ASSERT_TRUE(reply.is_object()) << c.asset;
    EXPECT_FALSE(reply.find("cached")->as_bool()) << c.asset;
    EXPECT_EQ(read_bytes(assets() / (std::string(c.asset) + ".png")), png) << c.asset;
    // One POST per case: a bad pending file leads to a new paid task.
    EXPECT_EQ(count("POST", "/v1"), 1u) << c.asset;
  }
  EXPECT_EQ(folder_names(assets()), (std::vector<std::string>{"cut_off.png", "empty.png"}));
}

// Killed during the image download: the re-run fetches the image the task already paid for.
TEST_F(RunwareInvoke, KilledDuringTheDownloadTheRerunFetchesTheSameImage) {
  testkit::RunwareAnswer answer;
  // The gate holds the download once part of the image is sent, so the child can be killed during
  // the transfer.
  answer.download_gate = std::make_shared<testkit::AnswerGate>();
  fake_->set_answer(answer);
  auto child = start("hero");
  ASSERT_TRUE(answer.download_gate->wait_for_arrivals(1));  // half the image has been sent
  child->kill9();
  // Opening the gate after the kill releases the fake's handler that is still waiting on it.
  answer.download_gate->open();

  // The request log is not cleared here, so the counts below include the killed child's POST and
  // GET.
  fake_->set_answer({});
  const std::string line = invoke("generate_runware_image", request("hero"));
  EXPECT_EQ(line.rfind("RESOLVE ", 0), 0u) << line;
  // A single POST overall shows the re-run fetched the image already paid for instead of starting
  // a task.
  EXPECT_EQ(count("POST", "/v1"), 1u);
  EXPECT_EQ(count("GET", "/image/"), 2u);
  EXPECT_EQ(read_bytes(assets() / "hero.png"), testkit::make_png(1024, 1024));
  EXPECT_EQ(folder_names(assets()), std::vector<std::string>{"hero.png"});
}

// A kept task answer whose address no longer serves the image: a new task is paid for, as without one.
TEST_F(RunwareInvoke, AKeptAnswerWhoseAddressIsGoneFallsBackToANewTask) {
  fs::create_directories(assets());
  // A kept task answer whose image address the fake does not serve, with a null imageUUID.
  std::ofstream(assets() / ".hero.task.json")
      << R"({"taskUUID":"0f1e2d3c-0000-4000-8000-000000000000","imageURL":"https://localhost/image/ii/gone.png",)"
      << R"("imageUUID":null,"costCents":1})";
  const json::Value reply = generate("hero", {});
  ASSERT_TRUE(reply.is_object());
  EXPECT_FALSE(reply.find("cached")->as_bool());
  // The kept address is tried once before a new task is posted.
  EXPECT_EQ(count("GET", "/image/ii/gone.png"), 1u);
  EXPECT_EQ(count("POST", "/v1"), 1u);
  EXPECT_EQ(read_bytes(assets() / "hero.png"), testkit::make_png(1024, 1024));
  EXPECT_EQ(folder_names(assets()), std::vector<std::string>{"hero.png"});
}

// Two identical calls at once, ten times: one task and one download per asset; both answer the
// stored image (the second, which paid nothing, as stored).
TEST_F(RunwareInvoke, TwoIdenticalCallsAtOncePayOnce) {
  // Ten rounds, each with its own asset, so that a lucky interleaving is unlikely to hide a double
  // payment.
  for (int round = 0; round < 10; ++round) {
    const std::string asset = "pair_" + std::to_string(round);
    testkit::RunwareAnswer answer;
    // The task gate holds the first task answer, which gives the second call time to reach the
    // asset.
    answer.task_gate = std::make_shared<testkit::AnswerGate>();
    fake_->set_answer(answer);
    server_->clear_requests();
    auto a = start(asset);
    auto b = start(asset);
    // The task is held until the other call waits for the asset (or, unguarded, sends its own).
    ASSERT_TRUE(answer.task_gate->wait_for_arrivals(1));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls every 5 ms until one of the calls is seen waiting on a file lock, a second task
    // arrives, or a minute passes. The assertions below then show which of these happened.
    while (!testkit::wait_for_flock_waiter({a->pid(), b->pid()}, std::chrono::seconds(0)) &&
           answer.task_gate->arrivals() < 2 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    answer.task_gate->open();
    const std::string first = a->finish();
    const std::string second = b->finish();
    const auto ra = json::read_from_json_text<json::Value>(first.rfind("RESOLVE ", 0) == 0 ? first.substr(8) : "");
    const auto rb = json::read_from_json_text<json::Value>(second.rfind("RESOLVE ", 0) == 0 ? second.substr(8) : "");
    ASSERT_TRUE(ra && rb) << first << "\n" << second;
    EXPECT_EQ(count("POST", "/v1"), 1u) << asset;
    EXPECT_EQ(count("GET", "/image/"), 1u) << asset;
    EXPECT_EQ(ra->find("outputPath")->as_string(), rb->find("outputPath")->as_string());
    // Exactly one of the two answers is marked cached; both point at the same stored file.
    EXPECT_NE(ra->find("cached")->as_bool(), rb->find("cached")->as_bool()) << first << "\n" << second;
    EXPECT_EQ(read_bytes(assets() / (asset + ".png")), testkit::make_png(1024, 1024));
  }
}

TEST_F(RunwareInvoke, StoresANewImageAndAnswersTheSameCallFromTheFolder) {
  const std::string line = invoke("generate_runware_image", request("hero_wave"));
  const auto requests = server_->requests();
  // A fresh generation makes exactly two requests: the task POST first, then the image GET.
  ASSERT_EQ(requests.size(), 2u) << line;
  const testkit::RecordedRequest& task = requests[0];
  const testkit::RecordedRequest& download = requests[1];
  EXPECT_EQ(task.method, "POST");
  EXPECT_EQ(task.path, "/v1");
  // The task request is addressed to the Runware API host even though the fake answers it.
  EXPECT_EQ(task.host, "api.runware.ai");
  EXPECT_EQ(task.header("authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(task.header("content-type"), "application/json");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(task.body, m, std::regex(R"re(^.*"taskUUID":"([^"]*)".*$)re")));
  const std::string task_uuid = m[1];
  EXPECT_TRUE(std::regex_match(task_uuid, kUuidV4)) << task_uuid;
  // The body is a one-element JSON array with its keys in sorted order. It carries the trimmed
  // prompt, asks for the cost, and requests one URL result.
  EXPECT_EQ(task.body, R"([{"height":1024,"includeCost":true,"model":"runware:100@1","numberResults":1,"outputType":["URL"],)"
                       R"("positivePrompt":"A stick figure waves hello","taskType":"imageInference","taskUUID":")" +
                           task_uuid + R"(","width":1024}])");

  EXPECT_EQ(download.method, "GET");
  EXPECT_EQ(download.host, "localhost");
  // The key goes to the task endpoint only, never to the image host.
  EXPECT_EQ(download.header("authorization"), std::nullopt);
  ASSERT_TRUE(std::regex_match(download.path, m, std::regex("^/image/ii/(.*)\\.png$")));
  // For a fresh image, the reply's requestId is the image UUID taken from the download path.
  const std::string image_uuid = m[1];

  const fs::path stored = assets() / "hero_wave.png";
  EXPECT_EQ(line, "RESOLVE " + std::string(R"({"outputPath":)") + json_text(stored.string()) +
                      R"(,"width":1024,"height":1024,"provider":"runware","model":"runware:100@1","requestId":")" +
                      image_uuid + R"(","actualCostCents":1,"budgetExceeded":false,"cached":false})");
  EXPECT_EQ(read_bytes(stored), testkit::make_png(1024, 1024));
  EXPECT_EQ(folder_names(assets()), std::vector<std::string>{"hero_wave.png"});

  server_->clear_requests();
  // A budget of 2 cents, the smallest accepted, is enough. The stored image is answered with a
  // cost of 0, cached set and no traffic.
  EXPECT_EQ(invoke("generate_runware_image", request("hero_wave", {{"remainingBudgetCents", "2"}})),
            "RESOLVE " + std::string(R"({"outputPath":)") + json_text(stored.string()) +
                R"(,"width":1024,"height":1024,"provider":"runware","model":"runware:100@1","requestId":"cached:hero_wave",)"
                R"("actualCostCents":0,"budgetExceeded":false,"cached":true})");
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(RunwareInvoke, FinishedDownloadIsRecoveredWithoutTraffic) {
  const std::string png = testkit::make_png(1344, 768);
  std::filesystem::create_directories(assets());
  // A whole PNG left under the pending name, as an interrupted store leaves it.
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
  // Traced: 0.07 gives 8 cents. 0.05 against a budget of 4 gives 5 and sets budgetExceeded. A
  // missing or quoted cost gives 2, and 0 gives 0.
  for (const auto& c : cases) {
    testkit::RunwareAnswer answer;
    answer.cost_json = c.cost;
    const json::Value reply = generate(c.asset, answer, {{"remainingBudgetCents", std::to_string(c.budget)}});
    ASSERT_TRUE(reply.is_object()) << c.asset;
    EXPECT_EQ(reply.find("actualCostCents")->as_unsigned(), c.cents) << c.asset;
    EXPECT_EQ(reply.find("budgetExceeded")->as_bool(), c.exceeded) << c.asset;
    // Every case stores its image, the over-budget one included.
    EXPECT_TRUE(fs::is_regular_file(assets() / (std::string(c.asset) + ".png"))) << c.asset;
  }

  testkit::RunwareAnswer no_image_uuid;
  // Without an image UUID in the answer, requestId falls back to the task UUID sent in the request
  // body.
  no_image_uuid.image_uuid = false;
  const json::Value reply = generate("no_uuid", no_image_uuid);
  std::smatch m;
  // generate cleared the log first, so entry 0 is this call's task POST.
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
  // Each case changes one member. The sourceRevision case shows the generic sentence, because
  // "Asset source revision is not valid" names none of the subjects runware_error_message passes
  // through.
  for (const auto& c : cases) {
    EXPECT_EQ(invoke("generate_runware_image", request("hero", c.members)), "REJECT " + c.want) << c.want;
  }
  // Deleting the key makes an otherwise valid request fail with its own message.
  ASSERT_EQ(invoke("delete_runware_api_key", "{}"), "RESOLVE null");
  EXPECT_EQ(invoke("generate_runware_image", request("hero")), "REJECT Runware API key is not configured");
  // No refused call reached the network or created the productions folder.
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_FALSE(fs::exists(productions()));
}

TEST_F(RunwareInvoke, FailuresAfterTheTaskWriteNoFile) {
  // Builds a fake answer from its defaults with one change applied.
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
  // The request count shows how far each call got: 1 means it stopped at the task answer, 2 that
  // it also tried the download. Declined and HTTP status messages reach the page; the rest become
  // the generic sentence.
  for (const auto& c : cases) {
    fake_->set_answer(c.answer);
    server_->clear_requests();
    EXPECT_EQ(invoke("generate_runware_image", request("hero")), "REJECT " + c.want) << c.name;
    EXPECT_EQ(server_->requests().size(), c.requests) << c.name;
    // No failure leaves any file in the asset folder.
    EXPECT_EQ(folder_names(assets()), std::vector<std::string>{}) << c.name;
  }
}

}  // namespace
}  // namespace qv::runware
