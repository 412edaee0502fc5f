/*
 * Tests the receipt store: one JSON receipt per job in a "runpod-jobs" folder under the app data
 * directory, named by the job's 64-character source fingerprint, plus an optional
 * "<fingerprint>.cancel" marker. Most tests revolve around the cancel rule, which decides whether
 * a save may overwrite the stored receipt. A marker or a stored cancel_requested lets only cancel
 * states through. Other tests cover listing, loading, job key validation, finding another
 * unsettled receipt for an episode, the status setter and error text bounding. Each test gets a
 * fresh temporary data directory, and the fixture helpers save and read back the sample receipt
 * for episode "ep-1".
 */
#include "apps/desktop/runpod/receipt_store.h"

#include <gtest/gtest.h>

#include "apps/desktop/core/clock.h"
#include "apps/desktop/runpod/job_record.h"
#include "apps/desktop/runpod/tests/fixtures.h"

namespace qv::runpod {
namespace {

using testing::sample_receipt;
using testing::TempDir;
namespace fs = std::filesystem;

// Both are valid 64-character lowercase hexadecimal fingerprints; kOther names a job that is never
// saved in the store tests.
const std::string kFp = std::string(32, 'a') + std::string(32, 'b');
const std::string kOther = std::string(64, 'c');

struct RunpodStoreTest : ::testing::Test {
  TempDir dir;
  bridge::AppHandle app = bridge::AppHandle::with_data_dir(dir.path());
  fs::path jobs() const { return dir.path() / "runpod-jobs"; }
  // A failing ASSERT here returns from this helper only, and the calling test goes on.
  void save(RunpodJobStatus status) { ASSERT_TRUE(save_runpod_receipt(app, sample_receipt("ep-1", kFp, status))); }
  RunpodJobStatus stored_status() { return load_runpod_receipt(app, kFp).value().job.status; }
};

TEST_F(RunpodStoreTest, CancelRuleGuardsOnlyWithMarkerOrCancelRequested) {
  struct Case {
    const char* name;
    std::optional<RunpodJobStatus> stored;  // none: no receipt yet
    bool marker;
    RunpodJobStatus saving;
    bool accepted;
  };
  using S = RunpodJobStatus;
  // A marker refuses every status except cancelled and cancel_requested, failed included, unless
  // no receipt exists yet; then the first save writes. A stored cancel_requested refuses failed
  // but accepts cancelled. A stored cancelled without a marker accepts completed, so only the
  // marker or cancel_requested guards.
  const Case cases[] = {
      {"first save under a marker writes", std::nullopt, true, S::rendering, true},
      {"marker refuses an active status", S::rendering, true, S::rendering, false},
      {"marker refuses failed", S::rendering, true, S::failed, false},
      {"marker accepts cancelled", S::rendering, true, S::cancelled, true},
      {"marker accepts cancel_requested", S::rendering, true, S::cancel_requested, true},
      {"cancel_requested refuses failed", S::cancel_requested, false, S::failed, false},
      {"cancel_requested accepts cancelled", S::cancel_requested, false, S::cancelled, true},
      {"cancelled without marker accepts completed", S::cancelled, false, S::completed, true},
      {"no cancel: any status", S::uploading, false, S::downloading, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the folder clears both the receipt and any marker, so each row starts from nothing.
    fs::remove_all(jobs());
    if (c.stored) save(*c.stored);
    if (c.marker) {
      ASSERT_TRUE(write_cancel_marker(app, kFp));
    }
    Result<void> saved = save_runpod_receipt(app, sample_receipt("ep-1", kFp, c.saving));
    EXPECT_EQ(saved.has_value(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(stored_status(), c.saving);
    } else {
      EXPECT_EQ(saved.error().text(), "cloud render was cancelled");
      // A refused save leaves the stored status exactly as it was.
      EXPECT_EQ(stored_status(), *c.stored);
    }
    if (c.marker) {
      // The marker survives the save whether the save was accepted or refused.
      EXPECT_TRUE(fs::exists(jobs() / (kFp + ".cancel")));
    }
  }
}

TEST_F(RunpodStoreTest, ReplacementLeavesOnlyTheReceipt) {
  save(RunpodJobStatus::preflighting);
  save(RunpodJobStatus::starting);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(jobs())) names.push_back(e.path().filename().string());
  // After replacing the receipt only "<fingerprint>.json" is left, so no temporary file from the
  // write remains in the folder.
  EXPECT_EQ(names, std::vector<std::string>{kFp + ".json"});
  const std::string text = testing::read_text(jobs() / (kFp + ".json"));
  // The saved text ends at the closing brace, with no trailing newline.
  EXPECT_EQ(text.back(), '}');
}

TEST_F(RunpodStoreTest, ListingReadsOnlyJsonFilesAndFailsOnABadOne) {
  ASSERT_TRUE(save_runpod_receipt(app, sample_receipt("ep-1", kFp)));
  // Listing skips a directory named like a receipt, an upper-case ".JSON", a ".json.bak", a
  // temporary file, the cancel marker and a symlink to a real receipt. Only the one regular
  // receipt is read.
  fs::create_directories(jobs() / "y.json");
  testing::write_text(jobs() / "a.JSON", "not a receipt");
  testing::write_text(jobs() / "x.json.bak", "not a receipt");
  testing::write_text(jobs() / ".runpod-receipt-0000.tmp", "half");
  testing::write_text(jobs() / (kFp + ".cancel"), "2026-12-17T00:00:00+00:00");
  fs::create_symlink(jobs() / (kFp + ".json"), jobs() / "link.json");
  Result<std::vector<StoredJob>> listed = list_runpod_receipts(app);
  ASSERT_TRUE(listed) << listed.error().text();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].manifest.source_fingerprint, kFp);

  // One malformed ".json" file fails the whole listing instead of being skipped.
  testing::write_text(jobs() / "a.json", "{}");
  Result<std::vector<StoredJob>> failed = list_runpod_receipts(app);
  ASSERT_FALSE(failed);
  // rfind with position 0 returns 0 only when the text starts with the given prefix.
  EXPECT_EQ(failed.error().text().rfind("missing field `request`", 0), 0u) << failed.error().text();
}

TEST_F(RunpodStoreTest, LoadsAnswerTheirTexts) {
  // load_runpod_job_by_key reports a plain string, a fixed code for a missing receipt, and checks
  // the fingerprint's form before looking on disk. load_runpod_receipt reports an Error instead.
  EXPECT_EQ(load_runpod_job_by_key(app, kFp).error(), "RUNPOD_JOB_NOT_FOUND");
  EXPECT_EQ(load_runpod_job_by_key(app, "abc").error(), "Runpod source fingerprint is invalid");
  EXPECT_EQ(load_runpod_receipt(app, kFp).error().text(), "Runpod job receipt was not found");
  testing::write_text(jobs() / (kFp + ".json"), "");
  const std::string broken = load_runpod_job_by_key(app, kFp).error();
  EXPECT_EQ(broken.rfind("parse Runpod receipt: ", 0), 0u) << broken;
}

TEST_F(RunpodStoreTest, CancelRequestedReadsMarkerThenReceipt) {
  // With neither a marker nor a receipt the check fails instead of answering false.
  EXPECT_EQ(is_cloud_cancel_requested(app, kFp).error().text(), "Runpod job receipt was not found");
  ASSERT_TRUE(write_cancel_marker(app, kFp));
  // The marker alone answers true, even without a receipt.
  EXPECT_TRUE(is_cloud_cancel_requested(app, kFp).value());
  // Removing the marker twice shows that a missing marker is not an error.
  remove_cancel_marker(jobs(), kFp);
  remove_cancel_marker(jobs(), kFp);  // a missing marker is fine
  save(RunpodJobStatus::rendering);
  EXPECT_FALSE(is_cloud_cancel_requested(app, kFp).value());
  save(RunpodJobStatus::cancel_requested);
  EXPECT_TRUE(is_cloud_cancel_requested(app, kFp).value());
}

TEST(RunpodJobKey, EpisodeAndFingerprintRules) {
  const std::string fp = std::string(64, 'A');
  // An episode id is 1 to 128 characters of letters, digits, underscore or hyphen, and a dot is
  // refused. A fingerprint is exactly 64 hexadecimal characters in either case, so 'A' passes and
  // 'g' fails. nullopt means valid.
  EXPECT_EQ(validate_runpod_job_key(std::string(128, 'e'), fp), std::nullopt);
  EXPECT_EQ(validate_runpod_job_key("ep_1-x", std::string(64, 'f')), std::nullopt);
  for (const std::string& bad : {std::string(129, 'e'), std::string(), std::string("a b"), std::string("a.b")})
    EXPECT_EQ(validate_runpod_job_key(bad, fp), "episode id is invalid") << bad;
  for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g"})
    EXPECT_EQ(validate_runpod_job_key("ep", bad), "Runpod source fingerprint is invalid") << bad;
}

TEST(RunpodUnsettledReceipt, IgnoresItselfAndSettledJobs) {
  std::vector<StoredJob> list = {
      sample_receipt("ep-1", kFp, RunpodJobStatus::rendering),
      sample_receipt("ep-1", kOther, RunpodJobStatus::failed, true),
      sample_receipt("ep-2", std::string(64, 'd'), RunpodJobStatus::rendering),
  };
  // The job's own fingerprint and other episodes are skipped. The failed receipt saved with true
  // as the last argument is not found either.
  EXPECT_EQ(find_unsettled_episode_receipt(list, "ep-1", kFp), nullptr);
  // A completed receipt saved with false is found, so a final status alone does not settle a job.
  list.push_back(sample_receipt("ep-1", std::string(64, 'e'), RunpodJobStatus::completed, false));
  const StoredJob* found = find_unsettled_episode_receipt(list, "ep-1", kFp);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->manifest.source_fingerprint, std::string(64, 'e'));
  // Another case of the same digits is another job.
  std::string upper = kFp;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  // The fingerprint comparison is case-sensitive: the upper-case copy does not exclude kFp's
  // receipt, which is then found.
  EXPECT_EQ(find_unsettled_episode_receipt(list, "ep-1", upper)->manifest.source_fingerprint, kFp);
}

TEST_F(RunpodStoreTest, StatusSetterKeepsPercentForEndStates) {
  FakeClock clock;
  StoredJob r = sample_receipt("ep-1", kFp);
  // completed sets progress to 100 and stamps updated_at from the clock. rendering gives 25, and,
  // further down, uploading gives 10.
  ASSERT_TRUE(set_cloud_job_status(app, r, RunpodJobStatus::completed, "done", clock));
  EXPECT_EQ(r.job.progress_percent, 100);
  EXPECT_EQ(load_runpod_receipt(app, kFp)->job.updated_at, rfc3339_utc(clock.now()));
  ASSERT_TRUE(set_cloud_job_status(app, r, RunpodJobStatus::rendering, "Cloud render started", clock));
  EXPECT_EQ(r.job.progress_percent, 25);
  // failed, cancelled and cancel_requested keep whatever percent the receipt already had.
  for (RunpodJobStatus s : {RunpodJobStatus::failed, RunpodJobStatus::cancelled, RunpodJobStatus::cancel_requested}) {
    r.job.progress_percent = 25;
    ASSERT_TRUE(set_cloud_job_status(app, r, s, "x", clock));
    EXPECT_EQ(r.job.progress_percent, 25);
  }
  // Over the stored cancel_requested, an active status is refused and the copy in memory keeps it.
  EXPECT_EQ(set_cloud_job_status(app, r, RunpodJobStatus::uploading, "x", clock).error().text(),
            "cloud render was cancelled");
  // The setter changes the copy in memory before the save is refused, so memory and disk disagree
  // afterwards.
  EXPECT_EQ(r.job.status, RunpodJobStatus::uploading);
  EXPECT_EQ(r.job.progress_percent, 10);
  EXPECT_EQ(stored_status(), RunpodJobStatus::cancel_requested);
}

TEST_F(RunpodStoreTest, ConductorFailureMark) {
  StoredJob r = sample_receipt("ep-1", kFp, RunpodJobStatus::rendering);
  r.job.progress_percent = 25;
  ASSERT_TRUE(save_runpod_receipt(app, r));
  ASSERT_TRUE(mark_conductor_failed(app, kFp, std::string(5000, 'x')));
  StoredJob failed = load_runpod_receipt(app, kFp).value();
  EXPECT_EQ(failed.job.status, RunpodJobStatus::failed);
  EXPECT_EQ(failed.job.progress_message, "Cloud conductor failed");
  // The 5000-byte error is cut to 4096 bytes with no ellipsis, and the earlier percent is kept.
  EXPECT_EQ(failed.job.last_error, std::string(4096, 'x'));
  EXPECT_EQ(failed.job.progress_percent, 25);

  save(RunpodJobStatus::completed);
  const std::string before = testing::read_text(jobs() / (kFp + ".json"));
  ASSERT_TRUE(mark_conductor_failed(app, kFp, "late"));
  // A completed receipt is left byte for byte unchanged, yet the call still reports success.
  EXPECT_EQ(testing::read_text(jobs() / (kFp + ".json")), before);

  save(RunpodJobStatus::cancel_requested);
  EXPECT_EQ(mark_conductor_failed(app, kFp, "x").error().text(), "cloud render was cancelled");
  EXPECT_EQ(stored_status(), RunpodJobStatus::cancel_requested);
  // A fingerprint with no receipt is an error, not a silent success.
  EXPECT_EQ(mark_conductor_failed(app, kOther, "x").error().text(), "Runpod job receipt was not found");
}

TEST(RunpodBoundedErrorText, CutsAtScalarValues) {
  EXPECT_EQ(bounded_error_text(Error(std::string(4096, 'a'))), std::string(4096, 'a'));
  // The bound is 4096 characters. Longer text keeps 4095 and adds a one-character ellipsis, so the
  // result is again 4096 characters.
  EXPECT_EQ(bounded_error_text(Error(std::string(4097, 'a'))), std::string(4095, 'a') + "\u2026");
  std::string three_byte;
  for (int i = 0; i < 3000; ++i) three_byte += "\u20ac";
  // 3000 three-byte characters, 9000 bytes in all, are kept whole, so the limit counts Unicode
  // scalar values and not bytes.
  EXPECT_EQ(bounded_error_text(Error(three_byte)), three_byte);
  std::string long_three;
  for (int i = 0; i < 5000; ++i) long_three += "\u20ac";
  EXPECT_EQ(bounded_error_text(Error(long_three)), long_three.substr(0, 4095 * 3) + "\u2026");
  // The text joins context and inner message as "outer: inner".
  EXPECT_EQ(bounded_error_text(Error("inner").context("outer")), "outer: inner");
}

TEST(RunpodOriginalDuration, SumMinusBoundaries) {
  StoredJob r = sample_receipt("ep", kFp);
  r.manifest.scenes.assign(3, r.manifest.scenes[0]);
  r.manifest.scenes[0].duration_seconds = 10;
  r.manifest.scenes[1].duration_seconds = 12;
  r.manifest.scenes[2].duration_seconds = 8;
  // 10 + 12 + 8 = 30, less one second for each of the two scene boundaries, gives 28. One scene
  // has no boundary (10), and no scenes give 0.
  EXPECT_EQ(original_duration_seconds(r.manifest), 28u);
  r.manifest.scenes.resize(1);
  EXPECT_EQ(original_duration_seconds(r.manifest), 10u);
  r.manifest.scenes.clear();
  EXPECT_EQ(original_duration_seconds(r.manifest), 0u);
}

}  // namespace
}  // namespace qv::runpod
