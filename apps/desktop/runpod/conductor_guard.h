#pragma once
// One conductor per cloud job: within the process a set of claimed fingerprints, across processes
// an exclusive flock(2) on runpod-jobs/<fingerprint>.lock. A lease ends by leaving the set, then
// deleting the lock file while still holding it, then closing it; and a claim only counts when,
// after its flock, the path still names the locked file. So two instances never hold locks on two
// different files of one job, and never drive and delete one Pod twice.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/bridge/app_handle.h"
#include "apps/desktop/core/time.h"
#include "apps/desktop/core/work_lock.h"  // lock_file_still_named

namespace qv::runpod {

class ConductorLease {
 public:
  ConductorLease(std::string fingerprint, std::filesystem::path lock_path, int fd);
  ~ConductorLease();  // the release
  ConductorLease(const ConductorLease&) = delete;
  ConductorLease& operator=(const ConductorLease&) = delete;
  const std::string& fingerprint() const { return fingerprint_; }

 private:
  std::string fingerprint_;
  std::filesystem::path lock_path_;
  int fd_;
};

// The lease of the job's conductor, or none when one runs already (here or in another process)
// or the lock cannot be taken. Never reports why: the next claim tries again.
std::unique_ptr<ConductorLease> claim_conductor(const bridge::AppHandle& app, std::string_view fingerprint);

// True when a conductor (of this process or another) holds the lock of a job whose fingerprint
// begins with `fingerprint_prefix` (the part of a Pod name after the installation's prefix).
bool any_conductor_lock_held_for(const bridge::AppHandle& app, std::string_view fingerprint_prefix);

// Whole cents accrued since the Pod started at `rate` cents per hour, rounded up; none without a
// parsable start time or a rate.
std::optional<uint32_t> accrued_cost_cents(const std::optional<std::string>& started_at,
                                           const std::optional<uint32_t>& hourly_rate_cents, SystemTime now);

}  // namespace qv::runpod
