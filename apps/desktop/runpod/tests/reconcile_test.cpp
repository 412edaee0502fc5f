/*
 * Tests reconcile_cloud_jobs, a pass over all stored receipts and the provider's Pods. The pass
 * hands each unfinished job to a conductor callback and certifies termination for finished but
 * unverified jobs by deleting and verifying their Pods. It then sweeps old Pods named for this
 * installation that no job accounts for, and answers the job of every receipt. The fixture writes
 * the installation owner id, fixes the clock and records each fingerprint passed to the callback.
 * Helpers read the recorded provider requests back and seed fake Pods with a name and an optional
 * creation time.
 */
#include "apps/desktop/runpod/reconcile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>

#include "apps/desktop/core/time.h"
#include "apps/desktop/runpod/receipt_store.h"
#include "apps/desktop/runpod/tests/fixtures.h"

namespace qv::runpod {
namespace {

namespace fs = std::filesystem;
using testkit::RecordedRequest;
using testkit::ScriptedAnswer;

// Pod names are built from this owner id, so the sweep can only recognise a Pod as this
// installation's through this file.
constexpr char kOwner[] = "0123456789ab";  // the owner id of the fixtures' Pod names

struct RunpodReconcileTest : ::testing::Test {
  testing::TempDir dir;
  bridge::AppHandle app = bridge::AppHandle::with_data_dir(dir.path());
  testing::FakeCloud cloud;
  // A fixed clock makes minutes_ago produce the same creation stamps on every run.
  FakeClock clock{*parse_rfc3339("2026-12-17T06:00:00Z")};
  std::vector<std::string> conductors;

  void SetUp() override { testing::write_text(dir.path() / "runpod-owner-id", kOwner); }
  std::expected<std::vector<RunpodJob>, std::string> reconcile() {
    return reconcile_cloud_jobs(
        app, [this](const bridge::AppHandle&, std::string_view fp) { conductors.emplace_back(fp); },
        ProviderEndpoints::runpod(), clock);
  }
  std::vector<std::string> provider_calls() {
    std::vector<std::string> calls;
    for (const RecordedRequest& r : cloud.server().requests())
      if (r.path.starts_with("/v1/pods")) calls.push_back(r.method + " " + r.path);
    return calls;
  }
  std::vector<std::string> deletions() {
    std::vector<std::string> ids;
    for (const RecordedRequest& r : cloud.server().requests())
      if (r.method == "DELETE") ids.push_back(r.path.substr(9));
    return ids;
  }
  StoredJob save(char digit, RunpodJobStatus status, bool verified, std::optional<std::string> pod_id = {}) {
    // The digit repeated 64 times forms the fingerprint, and the default empty pod_id models a
    // receipt that never recorded its Pod.
    StoredJob r = testing::sample_receipt("ep", std::string(64, digit), status, verified);
    r.job.pod_id = std::move(pod_id);
    EXPECT_TRUE(save_runpod_receipt(app, r));
    return r;
  }
  std::string minutes_ago(int minutes) { return rfc3339_utc(clock.now() - std::chrono::minutes(minutes)); }
  void add_pod(const std::string& id, const std::string& name, const std::string& created) {
    std::string object = R"({"id":")" + id + R"(","name":")" + name + R"(")";
    // An empty `created` leaves out createdAt entirely, which models an undated Pod.
    if (!created.empty()) object += R"(,"createdAt":")" + created + R"(")";
    cloud.runpod().add_pod(id, object + "}");
  }
};

TEST_F(RunpodReconcileTest, NoReceiptsAndNoKeyAnswerAnEmptyListWithoutARequest) {
  vault::MemoryVault empty;
  credentials::ScopedVault scope(empty);
  // With no receipts and no API key in the vault the pass answers an empty list and sends nothing.
  EXPECT_EQ(reconcile().value(), std::vector<RunpodJob>{});
  EXPECT_TRUE(cloud.server().requests().empty());
}

TEST_F(RunpodReconcileTest, ResumesUnfinishedJobsCertifiesUnverifiedOnesAndAnswersEveryReceipt) {
  testing::KeyedVault vault;
  const StoredJob rendering = save('1', RunpodJobStatus::rendering, false, "podr1");
  add_pod("podr1", rendering.pod_name, minutes_ago(30));  // the unfinished job's Pod: never swept
  const StoredJob cancelling = save('2', RunpodJobStatus::cancel_requested, false);
  StoredJob failed = testing::sample_receipt("ep", std::string(64, '3'), RunpodJobStatus::failed);
  failed.job.pod_id = "podf3";
  failed.job.last_error = "Runpod Pod deletion was not verified";
  failed.job.progress_message = "Cloud render stopped";
  ASSERT_TRUE(save_runpod_receipt(app, failed));
  add_pod("podf3", failed.pod_name, minutes_ago(30));
  const StoredJob settled = save('4', RunpodJobStatus::completed, true);
  add_pod("podc4", settled.pod_name, minutes_ago(30));  // a verified job's name: never swept

  const std::vector<RunpodJob> jobs = reconcile().value();
  std::vector<std::string> expected_resumed = {rendering.manifest.source_fingerprint,
                                               cancelling.manifest.source_fingerprint};
  // Only the set of resumed jobs is asserted, not the order of the callbacks.
  std::sort(conductors.begin(), conductors.end());
  EXPECT_EQ(conductors, expected_resumed);
  // The failed, unverified job is the only one whose Pod is deleted. The rendering job's Pod and
  // the verified job's Pod stay.
  EXPECT_EQ(deletions(), std::vector<std::string>{"podf3"});

  StoredJob certified = load_runpod_receipt(app, failed.manifest.source_fingerprint).value();
  EXPECT_TRUE(certified.job.termination_verified);
  certified.job.termination_verified = false;
  // Once the flag is reset the receipt equals the saved one, so certification changed only
  // termination_verified.
  EXPECT_EQ(certified, failed);  // status, message, updatedAt and lastError as they were

  const std::vector<StoredJob> listed = list_runpod_receipts(app).value();
  ASSERT_EQ(jobs.size(), listed.size());
  // The answered jobs follow the listing order, one per receipt.
  for (size_t i = 0; i < jobs.size(); ++i) EXPECT_EQ(jobs[i], listed[i].job);
  EXPECT_EQ(jobs.size(), 4u);
}

TEST_F(RunpodReconcileTest, SweepDeletesOnlyThisInstallationsForgottenPodsOfTenMinutes) {
  testing::KeyedVault vault;
  const std::string mine = std::string("quorvane-") + kOwner + "-";
  // Pods older than ten minutes go (11 and 12). The 9-minute Pod, the undated one, another
  // owner's, an unrelated name and an invalid id all stay.
  add_pod("stray11", mine + "aaaaaaaaaaaaaaaaaaaa", minutes_ago(11));
  add_pod("young9", mine + "bbbbbbbbbbbbbbbbbbbb", minutes_ago(9));
  add_pod("undated", mine + "cccccccccccccccccccc", "");
  add_pod("theirs", "quorvane-fedcba987654-dddddddddddddddddddd", minutes_ago(60));
  add_pod("unrelated", "my-notebook", minutes_ago(60));
  add_pod("bad.id", mine + "eeeeeeeeeeeeeeeeeeee", minutes_ago(60));
  add_pod("stray12", mine + "ffffffffffffffffffff", minutes_ago(12));
  // The first stray's deletion fails; the sweep goes on with the next one.
  cloud.server().handle("DELETE", "/v1/pods/stray11",
                        [](const RecordedRequest&) { return ScriptedAnswer{500, {}, R"({"error":"busy"})"}; });

  EXPECT_EQ(reconcile().value(), std::vector<RunpodJob>{});
  EXPECT_EQ(deletions(), (std::vector<std::string>{"stray11", "stray12"}));
  // The Pod list is fetched once. Only the accepted deletion is followed by a verifying GET, and
  // the refused one does not end the sweep or fail the pass.
  EXPECT_EQ(provider_calls(), (std::vector<std::string>{"GET /v1/pods", "DELETE /v1/pods/stray11",
                                                        "DELETE /v1/pods/stray12", "GET /v1/pods/stray12"}));
}

TEST_F(RunpodReconcileTest, OneStubbornPodIsReportedAndNotedButTheSweepStillRuns) {
  testing::KeyedVault vault;
  StoredJob stuck = testing::sample_receipt("ep", std::string(64, '5'), RunpodJobStatus::failed);
  stuck.job.pod_id = "stuck5";
  stuck.job.last_error = "Runpod Pod deletion was not verified";
  ASSERT_TRUE(save_runpod_receipt(app, stuck));
  add_pod("stuck5", stuck.pod_name, minutes_ago(60));
  cloud.runpod().add_stubborn_pod("stuck5");
  const StoredJob twins = save('8', RunpodJobStatus::completed, false);  // no id, two Pods of its name
  add_pod("twin1", twins.pod_name, minutes_ago(60));
  add_pod("twin2", twins.pod_name, minutes_ago(60));
  add_pod("stray", std::string("quorvane-") + kOwner + "-aaaaaaaaaaaaaaaaaaaa", minutes_ago(60));

  const std::string refused = "Runpod Pod deletion failed with HTTP status 500 Internal Server Error";
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    // The refused deletion becomes the pass's error, but the twins' Pods and the stray are still
    // handled in the same pass.
    EXPECT_EQ(reconcile().error(), refused);
    const StoredJob noted = load_runpod_receipt(app, stuck.manifest.source_fingerprint).value();
    EXPECT_FALSE(noted.job.termination_verified);
    // The failure is appended to the existing last error. The same text on the second pass shows
    // that it is not appended twice.
    EXPECT_EQ(noted.job.last_error, "Runpod Pod deletion was not verified; Pod termination could not be certified: " + refused);
    EXPECT_EQ(noted.job.status, RunpodJobStatus::failed);
  }
  // A receipt without a Pod id is certified by deleting every Pod carrying its name, both twins
  // here.
  EXPECT_TRUE(load_runpod_receipt(app, twins.manifest.source_fingerprint)->job.termination_verified);
  EXPECT_EQ(cloud.runpod().alive_pods(), 1);  // the stubborn one alone
  std::vector<std::string> deleted = deletions();
  std::sort(deleted.begin(), deleted.end());
  // stuck5 appears twice, one attempt per pass. Twins and stray appear once, because the first
  // pass verified or removed them.
  EXPECT_EQ(deleted, (std::vector<std::string>{"stray", "stuck5", "stuck5", "twin1", "twin2"}));
}

TEST_F(RunpodReconcileTest, TheSweepSparesPodsOfJobsStartedDuringThePass) {
  testing::KeyedVault vault;
  const StoredJob finished = save('5', RunpodJobStatus::failed, false, "old5");
  add_pod("old5", finished.pod_name, minutes_ago(60));
  // While the pass certifies, another studio starts a job, and the provider, its clock ahead of
  // ours, dates the new Pod 20 minutes back.
  StoredJob newcomer = testing::sample_receipt("ep2", std::string(64, '9'), RunpodJobStatus::starting);
  newcomer.job.pod_id = "new9";
  bool started = false;
  // The newcomer is written while the pass is verifying old5. Its 20-minute-old Pod would qualify
  // for the sweep, so the sweep has to see receipts written after the pass began.
  cloud.server().handle("GET", "/v1/pods/old5", [&](const RecordedRequest&) {
    if (!started) {
      started = true;
      EXPECT_TRUE(save_runpod_receipt(app, newcomer));
      add_pod("new9", newcomer.pod_name, minutes_ago(20));
    }
    // A 404 means old5 is gone, so its job is certified.
    return ScriptedAnswer{404, {}, R"({"error":"pod not found"})"};
  });
  // Another job's conductor (another process) holds its lock while its receipt is not there (a
  // restart between setting the old receipt aside and writing the new one).
  const std::string held_fp = std::string(64, '6');
  const fs::path lock_path = dir.path() / "runpod-jobs" / (held_fp + ".lock");
  // This separate open file description holds an exclusive non-blocking flock. The held6 Pod,
  // named from the first 20 characters of held_fp, has no receipt, yet the held lock still spares
  // it.
  const int held = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  add_pod("held6", std::string("quorvane-") + kOwner + "-" + held_fp.substr(0, 20), minutes_ago(20));
  add_pod("stray", std::string("quorvane-") + kOwner + "-aaaaaaaaaaaaaaaaaaaa", minutes_ago(20));

  ASSERT_TRUE(reconcile());
  ::close(held);
  // Only the old job's Pod and the true stray are deleted.
  EXPECT_EQ(deletions(), (std::vector<std::string>{"old5", "stray"}));
  EXPECT_TRUE(fs::exists(lock_path));  // looked at, never taken or removed
}

TEST_F(RunpodReconcileTest, FailuresEndThePass) {
  testing::KeyedVault vault;

  // A corrupt owner id, reached once the key, the client and the list are there; left as it was.
  testing::write_text(dir.path() / "runpod-owner-id", "not-an-id");
  // The owner id is read only after the key, the client and the Pod list are available. The
  // corrupt file is not rewritten.
  EXPECT_EQ(reconcile().error(), "Runpod installation owner id is corrupt");
  EXPECT_EQ(testing::read_text(dir.path() / "runpod-owner-id"), "not-an-id");
  {
    vault::MemoryVault empty;
    credentials::ScopedVault scope(empty);
    // The corrupt file is still in place, yet with no key the pass succeeds, because it stops
    // before reading the owner id.
    EXPECT_TRUE(reconcile());  // no key: the sweep is skipped without a word
  }
  cloud.runpod().set_pod_list_status(500);
  // A failing Pod list also stops the pass before the owner id, so it still succeeds.
  EXPECT_TRUE(reconcile());  // no Pod list: skipped too

  // One unreadable receipt fails the whole pass before any job is resumed.
  save('6', RunpodJobStatus::rendering, false);
  testing::write_text(dir.path() / "runpod-jobs" / (std::string(64, '7') + ".json"), "{");
  // The unreadable receipt fails the listing, and the pass ends before any conductor is called for
  // the saved rendering job.
  const std::string text = reconcile().error();
  EXPECT_FALSE(text.empty());
  EXPECT_TRUE(conductors.empty());
}

}  // namespace
}  // namespace qv::runpod
