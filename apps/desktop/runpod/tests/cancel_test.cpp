/*
 * Tests cancel_runpod_render against a fake provider, a keyed vault, and a fake clock fixed at one
 * instant, so updated_at and the text of the cancel marker can be compared exactly. The fixture's
 * starter records each fingerprint handed to the conductor instead of starting one. provider_calls
 * lists only Pod requests, in the form "METHOD path". The cases cover refusals that must write
 * nothing, a known Pod being deleted and verified, Pods found by name when no id is stored, the
 * hand-off to the conductor when no Pod turns up, and failures that leave the job in
 * cancel_requested.
 */
#include "apps/desktop/runpod/cancel.h"

#include <gtest/gtest.h>

#include "apps/desktop/core/time.h"
#include "apps/desktop/runpod/identity.h"
#include "apps/desktop/runpod/receipt_store.h"
#include "apps/desktop/runpod/tests/fixtures.h"

namespace qv::runpod {
namespace {

namespace fs = std::filesystem;
using testkit::RecordedRequest;
using testkit::ScriptedAnswer;

struct RunpodCancelTest : ::testing::Test {
  testing::TempDir dir;
  bridge::AppHandle app = bridge::AppHandle::with_data_dir(dir.path());
  testing::FakeCloud cloud;
  testing::KeyedVault vault;
  FakeClock clock{*parse_rfc3339("2026-12-17T06:00:00Z")};
  const std::string fp = std::string(64, 'c');
  std::vector<std::string> conductors;  // fingerprints handed to the conductor guard

  ConductorStarter starter() {
    // The lambda ignores the AppHandle and only captures this, so the test can inspect conductors
    // afterwards.
    return [this](const bridge::AppHandle&, std::string_view fingerprint) { conductors.emplace_back(fingerprint); };
  }
  std::expected<RunpodJob, std::string> cancel(const std::string& episode = "ep") {
    return cancel_runpod_render(app, bridge::RunpodJobKey{episode, fp}, starter(), ProviderEndpoints::runpod(), clock);
  }
  StoredJob stored() { return load_runpod_receipt(app, fp).value(); }
  // The marker sits in runpod-jobs under the data directory, keyed by fingerprint, in the same
  // place a cancel would write it.
  fs::path marker() { return cancel_marker_path(dir.path() / "runpod-jobs", fp); }
  std::vector<std::string> provider_calls() {
    std::vector<std::string> calls;
    for (const RecordedRequest& r : cloud.server().requests())
      if (r.path.starts_with("/v1/pods")) calls.push_back(r.method + " " + r.path);
    return calls;
  }
  // An empty pod_id stores no Pod id and registers no Pod. Any other id is both saved in the
  // receipt and added to the fake provider under the receipt's pod_name. Progress is set to 55 so
  // tests can see it survive a cancel.
  StoredJob save_rendering_on(const std::string& pod_id) {
    StoredJob r = testing::sample_receipt("ep", fp, RunpodJobStatus::rendering);
    r.job.progress_percent = 55;
    if (!pod_id.empty()) {
      r.job.pod_id = pod_id;
      cloud.runpod().add_pod(pod_id, R"({"id":")" + pod_id + R"(","name":")" + r.pod_name + R"("})");
    }
    EXPECT_TRUE(save_runpod_receipt(app, r));
    return r;
  }
};

// Three refusals: an episode id containing a dot, a missing receipt, and a receipt that belongs to
// another episode. None of them may write the marker, change the receipt, call the provider or
// start a conductor.
TEST_F(RunpodCancelTest, RefusalsWriteNothing) {
  const StoredJob r = testing::sample_receipt("ep", fp, RunpodJobStatus::rendering);
  struct Case {
    std::string episode;
    bool receipt;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{{"a.b", true, "episode id is invalid"},
                                         {"ep", false, "RUNPOD_JOB_NOT_FOUND"},
                                         {"other", true, "Runpod receipt does not belong to this episode"}}) {
    SCOPED_TRACE(c.text);
    if (c.receipt) {
      ASSERT_TRUE(save_runpod_receipt(app, r));
    }
    EXPECT_EQ(cancel(c.episode).error(), c.text);
    EXPECT_FALSE(fs::exists(marker()));
    if (c.receipt) {
      EXPECT_EQ(stored(), r);
    }
    // Removing the receipt after each case is what makes the following "ep" case, which saves
    // nothing, find no receipt at all.
    fs::remove(runpod_receipt_path(dir.path() / "runpod-jobs", fp));
  }
  EXPECT_TRUE(provider_calls().empty());
  EXPECT_TRUE(conductors.empty());
}

// A stored Pod id leads to DELETE and then a GET that confirms the Pod is gone. Only then is the
// job cancelled, the token erased and the marker written, and no conductor is started.
TEST_F(RunpodCancelTest, KnownPodIsDeletedVerifiedAndTheJobCancelled) {
  const StoredJob before = save_rendering_on("pod7");
  ASSERT_TRUE(store_job_token(fp, "tok"));
  const RunpodJob reply = cancel().value();
  EXPECT_EQ(reply.status, RunpodJobStatus::cancelled);
  EXPECT_EQ(reply.progress_message, "Cloud render cancelled and Pod deletion verified");
  EXPECT_TRUE(reply.termination_verified);
  EXPECT_EQ(reply.updated_at, "2026-12-17T06:00:00+00:00");
  EXPECT_EQ(stored().job, reply);
  // Nothing else of the receipt moved.
  StoredJob expected = before;
  expected.job.status = reply.status;
  expected.job.progress_message = reply.progress_message;
  expected.job.termination_verified = true;
  expected.job.updated_at = reply.updated_at;
  EXPECT_EQ(stored(), expected);
  EXPECT_EQ(provider_calls(), (std::vector<std::string>{"DELETE /v1/pods/pod7", "GET /v1/pods/pod7"}));
  // The marker's content is the clock's time in UTC with a +00:00 offset.
  EXPECT_EQ(testing::read_text(marker()), "2026-12-17T06:00:00+00:00");
  EXPECT_FALSE(read_job_token(fp));
  EXPECT_TRUE(conductors.empty());
}

TEST_F(RunpodCancelTest, AnEndedJobGoesThroughTheSameStepsAndKeepsItsOutput) {
  StoredJob r = testing::sample_receipt("ep", fp, RunpodJobStatus::completed, true);
  r.job.pod_id = "gone1";  // the provider no longer knows it: counts as deleted
  r.job.progress_percent = 100;
  r.job.output_path = "/tmp/out.mp4";
  r.job.output_sha256 = std::string(64, 'e');
  ASSERT_TRUE(save_runpod_receipt(app, r));
  // Cancelling an ended job twice succeeds both times. Each reply takes the advanced clock as
  // updated_at and keeps the output path, digest and 100 percent progress.
  for (int round = 0; round < 2; ++round) {
    clock.advance(std::chrono::seconds(30));
    const RunpodJob reply = cancel().value();
    EXPECT_EQ(reply.status, RunpodJobStatus::cancelled);
    EXPECT_EQ(reply.updated_at, rfc3339_utc(clock.now()));
    EXPECT_EQ(reply.output_path, r.job.output_path);
    EXPECT_EQ(reply.output_sha256, r.job.output_sha256);
    EXPECT_EQ(reply.progress_percent, 100);
  }
}

// With no stored id, the cancel lists Pods and deletes only the one whose name equals the
// receipt's pod_name. other1 has a different name and is left alone.
TEST_F(RunpodCancelTest, WithoutAPodIdThePodIsFoundByName) {
  save_rendering_on("");
  const StoredJob r = stored();
  cloud.runpod().add_pod("other1", R"({"id":"other1","name":"quorvane-0123456789ab-ffffffffffffffffffff"})");
  cloud.runpod().add_pod("named1", R"({"id":"named1","name":")" + r.pod_name + R"("})");
  const RunpodJob reply = cancel().value();
  EXPECT_EQ(reply.status, RunpodJobStatus::cancelled);
  EXPECT_EQ(provider_calls(),
            (std::vector<std::string>{"GET /v1/pods", "DELETE /v1/pods/named1", "GET /v1/pods/named1"}));
}

// When the listing finds no Pod, the receipt becomes cancel_requested with its updated_at and
// progress unchanged. The marker is written, and the conductor is started once for this
// fingerprint to finish the wind-down.
TEST_F(RunpodCancelTest, NoPodKnownLeavesTheWindDownToTheConductor) {
  const StoredJob before = save_rendering_on("");
  const RunpodJob reply = cancel().value();
  EXPECT_EQ(reply.status, RunpodJobStatus::cancel_requested);
  EXPECT_EQ(reply.progress_message, "Cancellation requested");
  EXPECT_EQ(reply.updated_at, before.job.updated_at);
  EXPECT_EQ(reply.progress_percent, 55);
  EXPECT_EQ(stored().job, reply);
  EXPECT_TRUE(fs::exists(marker()));
  EXPECT_EQ(conductors, std::vector<std::string>{fp});
  EXPECT_EQ(provider_calls(), std::vector<std::string>{"GET /v1/pods"});
}

TEST_F(RunpodCancelTest, EveryPodOfTheJobsNameIsDeletedWhenNoIdIsKnown) {
  // A create cut short can leave two Pods of the job's name: the cancel deletes both and only then
  // says the job's Pods are gone.
  const StoredJob before = save_rendering_on("");
  ASSERT_TRUE(store_job_token(fp, "tok"));
  cloud.runpod().add_pod("twin1", R"({"id":"twin1","name":")" + before.pod_name + R"("})");
  cloud.runpod().add_pod("twin2", R"({"id":"twin2","name":")" + before.pod_name + R"("})");
  const RunpodJob reply = cancel().value();
  EXPECT_EQ(reply.status, RunpodJobStatus::cancelled);
  EXPECT_TRUE(reply.termination_verified);
  // Both twins are gone and the token is erased, which happens only after every deletion is
  // confirmed.
  EXPECT_EQ(cloud.runpod().alive_pods(), 0);
  EXPECT_FALSE(read_job_token(fp));
  EXPECT_TRUE(conductors.empty());
}

// Once the marker is written, a deletion that fails or is never confirmed returns an error and
// leaves the job in cancel_requested without termination_verified.
TEST_F(RunpodCancelTest, FailuresAfterTheMarkerLeaveTheJobCancelRequested) {
  const StoredJob before = save_rendering_on("");
  // Two Pods of the job's name, one of which refuses its deletion.
  cloud.runpod().add_pod("twin1", R"({"id":"twin1","name":")" + before.pod_name + R"("})");
  cloud.runpod().add_pod("twin2", R"({"id":"twin2","name":")" + before.pod_name + R"("})");
  cloud.runpod().add_stubborn_pod("twin2");
  // twin2 refuses deletion, so its 500 status becomes the cancel's error and the marker stays.
  EXPECT_EQ(cancel().error(), "Runpod Pod deletion failed with HTTP status 500 Internal Server Error");
  EXPECT_EQ(stored().job.status, RunpodJobStatus::cancel_requested);
  EXPECT_FALSE(stored().job.termination_verified);
  EXPECT_TRUE(fs::exists(marker()));

  // A deletion the provider never confirms.
  StoredJob with_id = stored();
  with_id.job.pod_id = "twin1";
  ASSERT_TRUE(save_runpod_receipt(app, with_id));
  ASSERT_TRUE(store_job_token(fp, "tok"));
  cloud.server().handle("GET", "/v1/pods/twin1", [](const RecordedRequest&) {
    return ScriptedAnswer{200, {}, R"({"desiredStatus":"RUNNING"})"};
  });
  EXPECT_EQ(cancel().error(), "Runpod Pod deletion was not verified");
  const StoredJob after = stored();
  EXPECT_EQ(after.job.status, RunpodJobStatus::cancel_requested);
  EXPECT_EQ(after.job.updated_at, before.job.updated_at);
  EXPECT_EQ(after.job.progress_percent, 55);
  EXPECT_FALSE(after.job.termination_verified);
  // An unconfirmed deletion keeps the job token in the vault.
  EXPECT_EQ(read_job_token(fp).value(), "tok");
  EXPECT_TRUE(conductors.empty());
}

// A save made by another writer during the verification poll must survive the cancel's final save.
TEST_F(RunpodCancelTest, WhatTheConductorSavesDuringTheDeletionIsKept) {
  const StoredJob before = save_rendering_on("pod8");
  // The conductor winds the job down while the cancel waits for the provider's confirmation.
  bool wound_down = false;
  // The first GET saves a cancelled receipt as the conductor would, and still reports RUNNING.
  // Every later GET answers 404, which counts as the Pod being gone.
  cloud.server().handle("GET", "/v1/pods/pod8", [&](const RecordedRequest&) {
    if (!wound_down) {
      wound_down = true;
      StoredJob conductor = load_runpod_receipt(app, fp).value();
      conductor.job.status = RunpodJobStatus::cancelled;
      conductor.job.progress_message = "Cloud render stopped";
      conductor.job.estimated_accrued_cost_cents = 3;
      conductor.job.last_error = "cloud render was cancelled";
      conductor.job.hourly_rate_cents = 19;
      conductor.job.termination_verified = true;
      EXPECT_TRUE(save_runpod_receipt(app, conductor));
      return ScriptedAnswer{200, {}, R"({"desiredStatus":"RUNNING"})"};
    }
    return ScriptedAnswer{404, {}, R"({"error":"pod not found"})"};
  });
  const RunpodJob reply = cancel().value();
  EXPECT_EQ(reply.status, RunpodJobStatus::cancelled);
  EXPECT_EQ(reply.progress_message, "Cloud render cancelled and Pod deletion verified");
  // The cost, last_error and rate can only have come from the mid-poll save, while
  // progress_message is the cancel's own. So the final save builds on the receipt as stored at
  // that moment.
  EXPECT_EQ(reply.estimated_accrued_cost_cents, 3u);
  EXPECT_EQ(reply.last_error, "cloud render was cancelled");
  EXPECT_EQ(reply.hourly_rate_cents, 19u);
  EXPECT_EQ(stored().job, reply);
  EXPECT_EQ(before.job.estimated_accrued_cost_cents, std::nullopt);
}

}  // namespace
}  // namespace qv::runpod
