/*
 * Implements the one-conductor-per-job guard and the accrued cost sum. claim_conductor first takes
 * the in-process set entry, then the exclusive non-blocking flock on the job's lock file, and
 * undoes the set entry on every failure. The lease's destructor undoes both in reverse order.
 * any_conductor_lock_held_for probes the same two places without taking anything.
 */
#include "apps/desktop/runpod/conductor_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

#include "apps/desktop/core/files.h"
#include "apps/desktop/runpod/receipt_store.h"

namespace qv::runpod {

namespace {
std::mutex& set_mutex() {
  static std::mutex m;
  return m;
}
std::set<std::string, std::less<>>& active_set() {
  static std::set<std::string, std::less<>> s;
  return s;
}
void leave_set(std::string_view fingerprint) {
  std::lock_guard lock(set_mutex());
  auto found = active_set().find(fingerprint);
  if (found != active_set().end()) active_set().erase(found);
}
}  // namespace

ConductorLease::ConductorLease(std::string fingerprint, std::filesystem::path lock_path, int fd)
    : fingerprint_(std::move(fingerprint)), lock_path_(std::move(lock_path)), fd_(fd) {}

// Unlinking before closing means a claimer that opened the old path fails lock_file_still_named
// and gives up.
ConductorLease::~ConductorLease() {
  leave_set(fingerprint_);
  ::unlink(lock_path_.c_str());  // still locked: no other instance can hold this file meanwhile
  ::close(fd_);
}

bool any_conductor_lock_held_for(const bridge::AppHandle& app, std::string_view fingerprint_prefix) {
  // An empty prefix would match every job, so it answers false.
  if (fingerprint_prefix.empty()) return false;
  {
    std::lock_guard lock(set_mutex());
    for (const std::string& claimed : active_set())
      if (claimed.starts_with(fingerprint_prefix)) return true;
  }
  Result<std::filesystem::path> dir = runpod_receipt_dir(app);
  if (!dir) return false;
  std::error_code ec;
  // A directory that cannot be listed sets ec and yields no entries, so the answer is false.
  for (const auto& entry : std::filesystem::directory_iterator(*dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(".lock") || !name.starts_with(fingerprint_prefix)) continue;
    // A shared lock is refused while a conductor holds its exclusive one; the file is not created.
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    // Any other flock failure, or a granted shared lock (released by the close), counts as not
    // held.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    if (held) return true;
  }
  return false;
}

std::unique_ptr<ConductorLease> claim_conductor(const bridge::AppHandle& app, std::string_view fingerprint) {
  {
    std::lock_guard lock(set_mutex());
    // A duplicate fingerprint in this process is refused before any file is touched.
    if (!active_set().emplace(fingerprint).second) return nullptr;
  }
  Result<std::filesystem::path> dir = runpod_receipt_dir(app);
  if (!dir) {
    leave_set(fingerprint);
    return nullptr;
  }
  const std::filesystem::path path = *dir / (std::string(fingerprint) + ".lock");
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) {
    leave_set(fingerprint);
    return nullptr;
  }
  // Checked after the lock because a lease ending between open and flock may have unlinked this
  // file. Holding a lock on an unlinked file would let a second claimer lock a new one.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !lock_file_still_named(fd, path)) {
    ::close(fd);
    leave_set(fingerprint);
    return nullptr;
  }
  return std::make_unique<ConductorLease>(std::string(fingerprint), path, fd);
}

std::optional<uint32_t> accrued_cost_cents(const std::optional<std::string>& started_at,
                                           const std::optional<uint32_t>& hourly_rate_cents, SystemTime now) {
  if (!started_at || !hourly_rate_cents) return std::nullopt;
  const std::optional<SystemTime> start = parse_rfc3339(*started_at);
  if (!start) return std::nullopt;
  const int64_t elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - *start).count();
  // Example: 120 cents per hour for 61 s gives 7320, and (7320 + 3599) / 3600 = 3 cents; a start
  // in the future or less than a second ago gives 0.
  const uint64_t amount = elapsed >= 1 ? static_cast<uint64_t>(*hourly_rate_cents) * static_cast<uint64_t>(elapsed) : 0;
  const uint64_t cents = (amount + 3599) / 3600;
  // Capped rather than wrapped when the sum exceeds 32 bits.
  return cents > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(cents);
}

}  // namespace qv::runpod
