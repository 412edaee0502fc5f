/*
 * Tests claim_conductor, which gives at most one live ConductorLease per fingerprint by flocking
 * runpod-jobs/<fingerprint>.lock and deleting that file when the lease ends. It also tests
 * lock_file_still_named, which tells whether a descriptor's file is still the one at its path, and
 * accrued_cost_cents.
 */
#include "apps/desktop/runpod/conductor_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "apps/desktop/runpod/tests/fixtures.h"

namespace qv::runpod {
namespace {

namespace fs = std::filesystem;

TEST(RunpodConductorGuard, OneLeasePerJobAndTheLockFileGoesWithIt) {
  testing::TempDir dir;
  const bridge::AppHandle app = bridge::AppHandle::with_data_dir(dir.path());
  const std::string fp(64, '1');
  const fs::path lock = dir.path() / "runpod-jobs" / (fp + ".lock");
  {
    std::unique_ptr<ConductorLease> lease = claim_conductor(app, fp);
    ASSERT_TRUE(lease);
    // Further claims on a held fingerprint return null rather than waiting.
    for (int i = 0; i < 9; ++i) EXPECT_FALSE(claim_conductor(app, fp));
    EXPECT_TRUE(fs::exists(lock));
    // This lease is a temporary and is released at the end of the statement.
    EXPECT_TRUE(claim_conductor(app, std::string(64, '2')));  // other jobs are free
  }
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_TRUE(claim_conductor(app, fp));
}

// A flock taken through a descriptor this process never handed to claim_conductor still blocks
// every claim.
TEST(RunpodConductorGuard, ALockHeldByAnotherInstanceStartsNothing) {
  testing::TempDir dir;
  const bridge::AppHandle app = bridge::AppHandle::with_data_dir(dir.path());
  const std::string fp(64, '3');
  fs::create_directories(dir.path() / "runpod-jobs");
  const fs::path lock = dir.path() / "runpod-jobs" / (fp + ".lock");
  const int other = ::open(lock.c_str(), O_RDWR | O_CREAT, 0644);  // a second studio's descriptor
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_FALSE(claim_conductor(app, fp));
  EXPECT_FALSE(claim_conductor(app, fp));  // the failed claim left no entry behind
  ::unlink(lock.c_str());                  // that instance releases: delete while holding, then close
  ::close(other);
  EXPECT_TRUE(claim_conductor(app, fp));
}

// The check fails once the file is unlinked, and still fails after a new file is created at the
// same path, because the descriptor's file is not the one now at that path.
TEST(RunpodConductorGuard, ALockOnAReplacedFileDoesNotCount) {
  testing::TempDir dir;
  const fs::path path = dir.path() / "x.lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
  EXPECT_TRUE(lock_file_still_named(fd, path));
  ::unlink(path.c_str());
  EXPECT_FALSE(lock_file_still_named(fd, path));
  ::close(::open(path.c_str(), O_RDWR | O_CREAT, 0644));
  EXPECT_FALSE(lock_file_still_named(fd, path));
  ::close(fd);
}

// Cost is the ceiling of rate × elapsed seconds ÷ 3600. For example, 22 × 90 ÷ 3600 = 0.55 rounds
// up to 1, 3600 s gives 22, and 3601 s gives 23. 500 ms gives 0, so elapsed time counts in whole
// seconds. A missing or unparseable start, or a missing rate, gives nullopt.
TEST(RunpodAccruedCost, CeilingOfRateTimesSeconds) {
  const SystemTime start = *parse_rfc3339("2026-12-17T00:00:00Z");
  const std::optional<std::string> at = "2026-12-17T00:00:00+00:00";
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  EXPECT_EQ(accrued_cost_cents(at, 22u, start + seconds(90)), 1u);
  EXPECT_EQ(accrued_cost_cents(at, 22u, start + seconds(3600)), 22u);
  EXPECT_EQ(accrued_cost_cents(at, 22u, start + seconds(3601)), 23u);
  EXPECT_EQ(accrued_cost_cents(at, 22u, start + milliseconds(500)), 0u);
  EXPECT_EQ(accrued_cost_cents(std::nullopt, 22u, start), std::nullopt);
  EXPECT_EQ(accrued_cost_cents(at, std::nullopt, start), std::nullopt);
  EXPECT_EQ(accrued_cost_cents(std::string("soon"), 22u, start), std::nullopt);
}

}  // namespace
}  // namespace qv::runpod
