/*
 * Runs conduct_cloud_job from start to finish against a fake provider and fake worker. Each test
 * checks the receipt left behind, the requests sent, the published MP4, and whether the one-job
 * token is still in the vault. SetUp plans a two-scene render and saves a preflighting receipt
 * with its pod name, worker image, bootstrap bundle and output path, then stores the job token.
 * The fake worker returns an MP4 that FFmpeg generates once per process. KillableClock lets a test
 * throw out of the conductor mid-run and then start it again from whatever receipt was last saved.
 */
#include "apps/desktop/runpod/conductor.h"
#include "apps/desktop/runpod/worker_exchange.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "apps/desktop/core/crypto.h"
#include "apps/desktop/core/time.h"
#include "apps/desktop/runpod/deployment.h"
#include "apps/desktop/runpod/identity.h"
#include "apps/desktop/runpod/output.h"
#include "apps/desktop/runpod/plan.h"
#include "apps/desktop/runpod/receipt_store.h"
#include "apps/desktop/runpod/tests/fixtures.h"

namespace qv::runpod {
namespace {

namespace fs = std::filesystem;
using testkit::FakeRunpod;
using testkit::RecordedRequest;

// A 3-second 1080p24 MP4 with stereo AAC, made once by FFmpeg: what the fake worker renders.
const fs::path& worker_mp4() {
  // The static initializer runs once per process. The process id in the file name keeps concurrent
  // test processes from overwriting each other's file.
  static const fs::path path = [] {
    const fs::path p = fs::temp_directory_path() / ("qv-runpod-worker-" + std::to_string(::getpid()) + ".mp4");
    const std::string command =
        "ffmpeg -v error -y -f lavfi -i color=c=blue:s=1920x1080:r=24:d=3 -f lavfi -i "
        "sine=frequency=440:sample_rate=48000:duration=3 -ac 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p "
        "-color_range tv -colorspace bt709 -color_primaries bt709 -color_trc bt709 -c:a aac -ar 48000 -shortest '" +
        p.string() + "'";
    // These tests need an ffmpeg executable that can run; any nonzero exit aborts with this
    // exception.
    if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg could not make the worker's MP4");
    return p;
  }();
  return path;
}

// Now, in whole seconds: the fake provider dates its Pods by the real clock, and a job's time
// budget counts from its Pod's creation.
SystemTime whole_seconds_now() {
  return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
}

// Virtual time in which the studio can be killed: the first sleep at or after `kill_at` throws,
// leaving the receipt as the killed run last saved it.
struct Killed {};
class KillableClock final : public Clock {
 public:
  explicit KillableClock(SystemTime start) : fake_(start) {}
  SystemTime now() const override { return fake_.now(); }
  MonoTime monotonic() const override { return fake_.monotonic(); }
  // kill_at is cleared before throwing, so the next conduct_cloud_job call using this clock runs
  // until a new kill_at is set.
  bool sleep_for(Duration d, std::stop_token stop = {}) override {
    if (kill_at && fake_.now() >= *kill_at) {
      kill_at.reset();
      throw Killed{};
    }
    return fake_.sleep_for(d, stop);
  }
  void advance(Duration d) { fake_.advance(d); }
  // When empty, the clock never kills and behaves like the FakeClock it wraps.
  std::optional<SystemTime> kill_at;

 private:
  FakeClock fake_;
};

struct RunpodConductorTest : ::testing::Test {
  testing::TempDir dir;
  // The data directory is a subdirectory, so the ledger the main-road test reads lives at
  // data/runpod-ledger.jsonl.
  bridge::AppHandle app = bridge::AppHandle::with_data_dir(dir.path() / "data");
  testing::FakeCloud cloud;
  testing::KeyedVault vault;
  FakeClock clock{whole_seconds_now()};
  std::string fp;
  StoredJob receipt;

  void SetUp() override {
    cloud.runpod().set_worker_output(worker_mp4());
    RunpodRenderRequest request;
    request.episode_id = "ep-1";
    request.scenes = {{testing::write_png(dir.path(), "a.png", "a"), 2, CameraMotion::still},
                      {testing::write_png(dir.path(), "b.png", "b"), 2, CameraMotion::push_in}};
    // A rate ceiling of 22 cents per hour and a cost cap of 19 cents bound what the fake
    // provider's 19-cent GPU may be offered.
    request.max_hourly_rate_cents = 22;
    request.cost_cap_cents = 19;
    // value() throws if planning rejects the request. The fingerprint every test uses comes from
    // the plan.
    WorkerManifest plan = plan_cloud_render(request).value();
    fp = plan.source_fingerprint;
    receipt.request = request;
    receipt.manifest = plan;
    // Positional fields: job id, episode, fingerprint, status, progress message, progress percent.
    receipt.job = {plan.job_id, "ep-1", fp, RunpodJobStatus::preflighting, "Cloud render receipt created", 0};
    receipt.job.estimated_cost_cents = 19;
    receipt.job.original_duration_seconds = 3;
    receipt.job.scene_durations_seconds = {2, 2};
    receipt.job.updated_at = "2026-12-17T00:00:00+00:00";
    receipt.pod_name = cloud_pod_name(app, fp).value();
    receipt.worker_image = std::string(builtin_base_image());
    receipt.bootstrap = BootstrapSpec{*plan.deployment.bundle_url, *plan.deployment.bundle_sha256};
    receipt.created_at = receipt.job.updated_at;
    receipt.output_path = cloud_output_path(app, "ep-1", fp).value();
    ASSERT_TRUE(save_runpod_receipt(app, receipt));
    ASSERT_TRUE(store_job_token(fp, "tok-0123456789"));
  }
  StoredJob stored() { return load_runpod_receipt(app, fp).value(); }
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    for (const RecordedRequest& r : cloud.server().requests()) out.push_back(r.method + " " + r.path);
    return out;
  }
  int count(const std::string& call) {
    int n = 0;
    for (const std::string& c : calls()) n += c == call;
    return n;
  }
  // Reads the vault entry directly instead of through read_job_token, so it checks the stored
  // secret itself.
  bool token_kept() { return vault.vault().raw("provider:runpod:job:" + fp).has_value(); }
};

// The main road: one create, one job submission and completion, the MP4 published with its digest,
// then deletion confirmed by a final GET, with the token erased.
TEST_F(RunpodConductorTest, MainRoadPublishesTheWorkersMp4AndProvesThePodGone) {
  conduct_cloud_job(app, fp, clock);
  const StoredJob done = stored();
  EXPECT_EQ(done.job.status, RunpodJobStatus::completed) << done.job.last_error.value_or("");
  EXPECT_EQ(done.job.progress_message, "Cloud MP4 validated; Pod deletion verified");
  EXPECT_EQ(done.job.progress_percent, 100);
  EXPECT_TRUE(done.job.termination_verified);
  EXPECT_EQ(done.job.pod_id, "fakepod1");
  EXPECT_EQ(done.job.gpu_type, "NVIDIA RTX A5000");
  EXPECT_EQ(done.job.hourly_rate_cents, 19u);
  EXPECT_EQ(done.job.fps, 31.25);  // the last progress line
  EXPECT_EQ(done.job.last_error, std::nullopt);
  const std::string mp4 = testing::read_text(worker_mp4());
  EXPECT_EQ(done.job.output_sha256, sha256_hex(mp4));
  EXPECT_EQ(done.job.output_path, receipt.output_path);
  EXPECT_EQ(testing::read_text(receipt.output_path), mp4);
  // No partial download is left next to the published file.
  EXPECT_FALSE(fs::exists(cloud_partial_path(receipt.output_path, fp)));
  EXPECT_FALSE(token_kept());
  EXPECT_EQ(count("POST /v1/pods"), 1);
  EXPECT_EQ(count("POST /v1/jobs"), 1);
  EXPECT_EQ(count("POST /v1/jobs/" + done.job.job_id + "/complete"), 1);
  EXPECT_EQ(count("DELETE /v1/pods/fakepod1"), 1);
  EXPECT_EQ(calls().back(), "GET /v1/pods/fakepod1");
  for (const RecordedRequest& r : cloud.server().requests()) {
    // PUT uploads must carry no content-type header.
    if (r.method == "PUT") EXPECT_FALSE(r.header("content-type")) << r.path;
    if (r.path.starts_with("/v1/jobs") || r.path.starts_with("/v1/assets") || r.path == "/v1/health") {
      // Every call to the worker's job, asset and health routes authenticates with the one-job
      // token as a bearer token.
      EXPECT_EQ(r.header("authorization"), "Bearer tok-0123456789");
    }
  }
  const std::string ledger = testing::read_text(dir.path() / "data" / "runpod-ledger.jsonl");
  EXPECT_NE(ledger.find("\"event\":\"finished\""), std::string::npos);
  EXPECT_NE(ledger.find("\"terminationVerified\":true"), std::string::npos);
}

// A worker failure ends the job as failed with the worker's code in last_error. The Pod is still
// deleted and verified, and the token is erased.
TEST_F(RunpodConductorTest, AWorkerFailureDeletesThePod) {
  cloud.runpod().set_worker_mode(FakeRunpod::WorkerMode::vidar);
  conduct_cloud_job(app, fp, clock);
  const StoredJob done = stored();
  EXPECT_EQ(done.job.status, RunpodJobStatus::failed);
  EXPECT_EQ(done.job.progress_message, "Cloud render stopped");
  EXPECT_EQ(done.job.last_error, "Cloud worker failed (VIDAR_OZAD)");
  EXPECT_TRUE(done.job.termination_verified);
  EXPECT_EQ(count("DELETE /v1/pods/fakepod1"), 1);
  EXPECT_FALSE(token_kept());  // settled: the one-job token is gone
}

// A marker written before the conductor starts leads to cancellation without any create.
TEST_F(RunpodConductorTest, ACancelledJobLeavesNoTokenBehind) {
  ASSERT_TRUE(write_cancel_marker(app, fp));
  conduct_cloud_job(app, fp, clock);
  const StoredJob done = stored();
  EXPECT_EQ(done.job.status, RunpodJobStatus::cancelled);
  EXPECT_TRUE(done.job.termination_verified);
  EXPECT_FALSE(token_kept());
  EXPECT_EQ(count("POST /v1/pods"), 0);
}

TEST_F(RunpodConductorTest, ARestartAfterACreateCutShortProvesEveryPodOfItsNameGone) {
  // The studio was killed while its create request was out: the receipt waits for capacity and
  // has no Pod id, and the provider made the Pod (or two). The restart's first Pod list fails or
  // finds two Pods; either way every Pod of the job's name is deleted before the job says so.
  struct Case {
    const char* name;
    std::optional<FakeRunpod::ListFault> fault;
    int pods;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"500", FakeRunpod::ListFault::status_500, 1, "Runpod Pod listing failed with HTTP status 500 Internal Server Error"},
      {"html", FakeRunpod::ListFault::html, 1, "parse Runpod Pod list"},
      {"two", std::nullopt, 2, "Multiple Runpod Pods matched one durable render receipt"},
  };
  // The counter runs across cases, so every Pod id is unique and no case sees an earlier case's
  // Pod under another name.
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoredJob cut = receipt;
    cut.job.status = RunpodJobStatus::waiting_capacity;
    ASSERT_TRUE(save_runpod_receipt(app, cut));
    // The previous case erased the token, so it is stored again for each case.
    ASSERT_TRUE(store_job_token(fp, "tok-0123456789"));
    for (int i = 0; i < c.pods; ++i) {
      const std::string id = "cut" + std::to_string(++made);
      cloud.runpod().add_pod(id, R"({"id":")" + id + R"(","name":")" + receipt.pod_name +
                                     R"(","costPerHr":0.19,"gpu":{"displayName":"NVIDIA RTX A5000"}})");
    }
    // The fault is queued for a listing, making the restart's first Pod list fail.
    if (c.fault) cloud.runpod().add_list_fault(*c.fault);
    conduct_cloud_job(app, fp, clock);
    const StoredJob done = stored();
    EXPECT_EQ(done.job.status, RunpodJobStatus::failed);
    EXPECT_TRUE(done.job.last_error.value_or("").starts_with(c.error)) << done.job.last_error.value_or("");
    EXPECT_TRUE(done.job.termination_verified);
    EXPECT_EQ(cloud.runpod().alive_pods(), 0);
    EXPECT_FALSE(token_kept());
  }
  // Across all three restarts, no create was sent.
  EXPECT_EQ(count("POST /v1/pods"), 0);
}

TEST_F(RunpodConductorTest, KillsAndRestartsCannotStretchThePodsTimePastTheApprovedBound) {
  // The worker never finishes; the studio is killed 15, 30 and 45 minutes in and started again
  // each time. The Pod must still be gone by the bounded maximum's 50 minutes from its creation.
  KillableClock killable(whole_seconds_now());
  // Each status poll takes a minute of the job's time and finds the worker busy.
  cloud.server().handle("GET", "/v1/jobs/" + receipt.job.job_id, [&killable](const RecordedRequest&) {
    // 55 s per poll, plus whatever the conductor's own sleeps add, moves virtual time toward the
    // next kill.
    killable.advance(std::chrono::seconds(55));
    return testkit::ScriptedAnswer{503, {}, R"({"error":"busy"})"};
  });
  const SystemTime start = killable.now();
  for (int kill = 1; kill <= 3; ++kill) {
    // Kills fall 15, 30 and 45 minutes after start, always during a sleep.
    killable.kill_at = start + std::chrono::minutes(15 * kill);
    EXPECT_THROW(conduct_cloud_job(app, fp, killable), Killed);
    EXPECT_EQ(stored().job.status, RunpodJobStatus::rendering);
    // After each kill, the receipt still names the Pod, so the next run resumes with it instead of
    // renting another.
    EXPECT_TRUE(stored().job.pod_id);
  }
  conduct_cloud_job(app, fp, killable);
  const StoredJob done = stored();
  EXPECT_EQ(done.job.status, RunpodJobStatus::failed);
  EXPECT_EQ(done.job.last_error, "Cloud render exceeded its bounded execution window");
  EXPECT_TRUE(done.job.termination_verified);
  EXPECT_EQ(cloud.runpod().alive_pods(), 0);
  // Only one Pod was ever created across four runs.
  EXPECT_EQ(count("POST /v1/pods"), 1);
  ASSERT_TRUE(done.started_at);
  // The deletion was verified before the final save.
  EXPECT_LE(*parse_rfc3339(done.job.updated_at), *parse_rfc3339(*done.started_at) + std::chrono::minutes(50));
}

// A digest mismatch fails the job and leaves neither the final file nor the partial file.
TEST_F(RunpodConductorTest, AWrongDigestPublishesNothingAndKeepsNoPartialFile) {
  cloud.runpod().set_worker_mode(FakeRunpod::WorkerMode::wrong_sha);
  conduct_cloud_job(app, fp, clock);
  const StoredJob done = stored();
  EXPECT_EQ(done.job.status, RunpodJobStatus::failed);
  EXPECT_EQ(done.job.last_error, "Downloaded cloud output failed size or SHA-256 validation");
  EXPECT_FALSE(fs::exists(receipt.output_path));
  EXPECT_FALSE(fs::exists(cloud_partial_path(receipt.output_path, fp)));
}

// When deleted Pods keep running, the valid output is kept but the job is failed, and the token
// stays in the vault because termination is unconfirmed.
TEST_F(RunpodConductorTest, AnUnverifiedDeletionKeepsOutputAndToken) {
  cloud.runpod().set_deleted_pods_stay_running(true);
  conduct_cloud_job(app, fp, clock);
  const StoredJob done = stored();
  EXPECT_EQ(done.job.status, RunpodJobStatus::failed);
  EXPECT_EQ(done.job.progress_message, "Output is valid but Pod deletion was not verified");
  EXPECT_EQ(done.job.last_error, "Runpod Pod deletion was not verified");
  EXPECT_FALSE(done.job.termination_verified);
  EXPECT_TRUE(fs::exists(receipt.output_path));
  EXPECT_TRUE(token_kept());
}

TEST_F(RunpodConductorTest, AnAmbiguousCreateWhoseSearchFailsCannotClaimTheTeardown) {
  cloud.runpod().set_create_mode(FakeRunpod::CreateMode::error_no_pod);
  // The counter sits behind a shared_ptr so the handler, which is not mutable, can still count
  // calls across copies of itself.
  cloud.server().handle("GET", "/v1/pods", [calls = std::make_shared<int>(0)](const RecordedRequest&) {
    // The adoption listing answers; the name search after the uncertain create does not.
    return ++*calls == 1 ? testkit::ScriptedAnswer{200, {}, "[]"} : testkit::ScriptedAnswer{500, {}, "{}"};
  });
  conduct_cloud_job(app, fp, clock);
  const StoredJob done = stored();
  EXPECT_EQ(done.job.status, RunpodJobStatus::failed);
  EXPECT_FALSE(done.job.termination_verified);
  // The error joins the listing failure with the cleanup failure: after an uncertain create, a
  // failed search cannot prove that no Pod exists.
  EXPECT_EQ(done.job.last_error,
            "Runpod Pod listing failed with HTTP status 500 Internal Server Error; Pod cleanup also failed: "
            "Pod absence cannot be certified after an ambiguous create response: "
            "Runpod Pod listing failed with HTTP status 500 Internal Server Error");
  EXPECT_EQ(count("POST /v1/pods"), 1);
}

// The Pod id contains a slash, so no DELETE is ever sent. The job fails without verified
// termination and keeps its token.
TEST_F(RunpodConductorTest, APodOfTheJobsNameWithoutAUsableIdCannotClaimTheTeardown) {
  // The Pod runs and is paid for, but no deletion can name it: only reconciliation by name can.
  cloud.runpod().add_pod("bad", R"({"id":"bad/id","name":")" + receipt.pod_name +
                                    R"(","costPerHr":0.19,"gpu":{"displayName":"NVIDIA RTX A5000"}})");
  conduct_cloud_job(app, fp, clock);
  const StoredJob done = stored();
  EXPECT_EQ(done.job.status, RunpodJobStatus::failed);
  EXPECT_FALSE(done.job.termination_verified);
  EXPECT_EQ(done.job.last_error,
            "Runpod returned an invalid Pod id; Pod cleanup also failed: "
            "Pod absence cannot be certified after an ambiguous create response: Runpod returned an invalid Pod id");
  EXPECT_EQ(count("POST /v1/pods"), 0);
  for (const RecordedRequest& r : cloud.server().requests()) EXPECT_NE(r.method, "DELETE");
  EXPECT_TRUE(token_kept());
}

// A worker that never reports healthy fails the job after 15 minutes. The Pod is still deleted
// once and verified.
TEST_F(RunpodConductorTest, AWorkerThatNeverAnswersFailsAfterFifteenMinutes) {
  cloud.runpod().set_worker_mode(FakeRunpod::WorkerMode::never_healthy);
  conduct_cloud_job(app, fp, clock);
  const StoredJob done = stored();
  EXPECT_EQ(done.job.last_error, "Runpod Pod service did not become ready within 15 minutes");
  EXPECT_TRUE(done.job.termination_verified);
  EXPECT_EQ(count("DELETE /v1/pods/fakepod1"), 1);
  // 180 health checks over 15 minutes; the count pins how often readiness is polled.
  EXPECT_EQ(count("GET /v1/health"), 180);
}

// The fps parser reads the number after "fps=", skipping spaces and ignoring trailing text, and
// gives nullopt for zero, non-numbers or no fps field. The offset parser accepts an optional
// leading plus. It gives 0 for signs, inner spaces, stray letters, a bare plus, empty text, values
// at or above 2^64, and a missing header.
TEST(RunpodWorkerAnswers, FpsAndUploadOffset) {
  EXPECT_EQ(parse_worker_fps("frame=120 fps=29.97 q=23"), 29.97);
  EXPECT_EQ(parse_worker_fps("fps= 30"), 30.0);
  EXPECT_EQ(parse_worker_fps("fps=24x"), 24.0);
  EXPECT_EQ(parse_worker_fps("fps=0"), std::nullopt);
  EXPECT_EQ(parse_worker_fps("fps=abc"), std::nullopt);
  EXPECT_EQ(parse_worker_fps("frame=3"), std::nullopt);
  EXPECT_EQ(parse_upload_offset("+42"), 42u);
  EXPECT_EQ(parse_upload_offset("42"), 42u);
  for (const char* bad : {"-1", "4 2", "4a", "+", "", "18446744073709551616"})
    EXPECT_EQ(parse_upload_offset(std::string(bad)), 0u) << bad;
  EXPECT_EQ(parse_upload_offset(std::nullopt), 0u);
}

}  // namespace
}  // namespace qv::runpod
