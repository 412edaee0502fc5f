/*
 * Tests the installation owner id file, the Pod name built from it, the JSON-lines cost ledger and
 * the one-job token kept in the credential vault. Each fixture gets its own temporary data
 * directory through an AppHandle, so the owner id file starts absent in every test.
 */
#include "apps/desktop/runpod/identity.h"

#include <gtest/gtest.h>

#include "apps/desktop/core/clock.h"
#include "apps/desktop/runpod/tests/fixtures.h"

namespace qv::runpod {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

struct RunpodOwnerIdTest : ::testing::Test {
  TempDir dir;
  bridge::AppHandle app = bridge::AppHandle::with_data_dir(dir.path());
  // Path where installation_owner_id keeps the id, directly inside the data directory.
  fs::path file() const { return dir.path() / "runpod-owner-id"; }
};

TEST_F(RunpodOwnerIdTest, MadeOnceInLowerCaseWithoutLineBreak) {
  Result<std::string> first = installation_owner_id(app);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->size(), 12u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
  // The id is stored exactly as returned, with no trailing newline. A second call returns the same
  // text rather than making a new id.
  EXPECT_EQ(testing::read_text(file()), *first);
  EXPECT_EQ(installation_owner_id(app).value(), *first);
  // No file whose name contains ".runpod-owner-" may remain in the data directory once the id has
  // been written.
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".runpod-owner-"), std::string::npos);
}

TEST_F(RunpodOwnerIdTest, ExistingFileIsReadNeverReplaced) {
  // An existing uppercase id with a line break is accepted and returned lower-cased and trimmed.
  // The file itself is not rewritten.
  testing::write_text(file(), "0123456789AB\n");
  EXPECT_EQ(installation_owner_id(app).value(), "0123456789ab");
  EXPECT_EQ(testing::read_text(file()), "0123456789AB\n");
  // Eleven characters, thirteen characters or a non-hex letter make the file corrupt. The error is
  // reported and the file is kept as it is, not replaced by a fresh id.
  for (const std::string& bad : std::vector<std::string>{"0123456789a", "0123456789abc", "0123456789ag"}) {
    testing::write_text(file(), bad);
    Result<std::string> id = installation_owner_id(app);
    ASSERT_FALSE(id) << bad;
    EXPECT_EQ(id.error().text(), "Runpod installation owner id is corrupt");
    EXPECT_EQ(testing::read_text(file()), bad);
  }
  // A file of these three raw bytes is refused as well and left untouched.
  testing::write_text(file(), "\xff\xfe\xfd");
  EXPECT_FALSE(installation_owner_id(app));
  EXPECT_EQ(testing::read_text(file()), "\xff\xfe\xfd");
}

TEST_F(RunpodOwnerIdTest, PodNameKeepsTheFingerprintCase) {
  testing::write_text(file(), "00112233aabb");
  // The fingerprint is 64 characters long. The name takes its first 20 characters as given,
  // uppercase included, after the prefix and the owner id. A three-character fingerprint is
  // refused.
  const std::string fp = std::string(20, 'A') + std::string(44, 'b');
  EXPECT_EQ(cloud_pod_name(app, fp).value(), "quorvane-00112233aabb-" + std::string(20, 'A'));
  EXPECT_EQ(cloud_pod_name(app, "xyz").error().text(), "Runpod source fingerprint is invalid");
}

TEST(RunpodLedger, CreatedLineOfANewJob) {
  // The fake clock sits at 1,800,000,000 seconds after the epoch, which the line prints as an RFC
  // 3339 time with a +00:00 offset.
  FakeClock clock(SystemTime{std::chrono::seconds(1'800'000'000)});
  RunpodJob job;
  job.job_id = "qv-render-" + std::string(32, 'a');
  job.source_fingerprint = std::string(64, 'a');
  // Keys come in sorted order, fields the job has not filled yet are null, and the line ends in a
  // newline.
  EXPECT_EQ(runpod_ledger_line(job, "created", clock),
            "{\"at\":\"2027-01-15T08:00:00+00:00\",\"estimatedAccruedCostCents\":null,\"event\":\"created\","
            "\"gpuType\":null,\"hourlyRateCents\":null,\"jobId\":\"qv-render-" + std::string(32, 'a') +
                "\",\"podId\":null,\"sourceFingerprint\":\"" + std::string(64, 'a') +
                "\",\"terminationVerified\":false}\n");
  TempDir dir;
  const bridge::AppHandle app = bridge::AppHandle::with_data_dir(dir.path());
  job.pod_id = "pod1";
  job.hourly_rate_cents = 19;
  // The pod id and rate are set before appending. Each append adds exactly one formatted line, so
  // the file equals the two lines joined in call order.
  ASSERT_TRUE(append_runpod_ledger(app, job, "created", clock));
  ASSERT_TRUE(append_runpod_ledger(app, job, "finished", clock));
  const std::string text = testing::read_text(dir.path() / "runpod-ledger.jsonl");
  EXPECT_EQ(text, runpod_ledger_line(job, "created", clock) + runpod_ledger_line(job, "finished", clock));
}

TEST(RunpodJobToken, Base64UrlOf32Bytes) {
  const std::string token = generate_job_token().value();
  // 32 random bytes are 256 bits, and at six bits per character that needs 43 characters, so the
  // token carries no padding.
  EXPECT_EQ(token.size(), 43u);
  EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_NE(generate_job_token().value(), token);
}

TEST(RunpodJobToken, KeptInTheVaultUnderTheJobAccount) {
  testing::KeyedVault vault;
  const std::string fp(64, 'f');
  // Deleting a token that was never stored reports nothing, while reading one fails with this
  // first message.
  delete_job_token(fp);  // none yet: silent
  EXPECT_EQ(read_job_token(fp).error().messages().front(), "read Runpod one-job token");
  ASSERT_TRUE(store_job_token(fp, "tok"));
  // The token sits under the account "provider:runpod:job:" followed by the fingerprint.
  EXPECT_EQ(vault.vault().raw("provider:runpod:job:" + fp), "tok");
  EXPECT_EQ(read_job_token(fp).value(), "tok");
  delete_job_token(fp);
  EXPECT_FALSE(vault.vault().raw("provider:runpod:job:" + fp));
}

}  // namespace
}  // namespace qv::runpod
