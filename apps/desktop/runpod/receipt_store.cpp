/*
 * Keeps one JSON receipt per cloud job in a private folder under the app data directory, with an
 * optional ".cancel" marker beside it; both are named by the job's 64-digit source fingerprint.
 * Files are read through read_whole_file and parse_receipt. Saving, loading and the cancel query
 * take lock_receipt for their fingerprint, and save_runpod_receipt checks the stored receipt and
 * the marker before write_runpod_receipt replaces the file. list_runpod_receipts and
 * write_cancel_marker run without that lock. The key checks here are used by the commands before
 * paths are built.
 */
#include "apps/desktop/runpod/receipt_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>

#include "apps/desktop/core/files.h"
#include "apps/desktop/core/time.h"
#include "apps/desktop/json/json.h"
#include "apps/desktop/runpod/job_record.h"

namespace qv::runpod {

namespace fs = std::filesystem;

namespace {
bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool exists_any(const fs::path& path) {
  // lstat rather than stat, so a symlink counts as present even when its target is missing, and it
  // is never followed.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The whole file, or none when it (or its folder) is missing.
Result<std::optional<std::string>> read_whole_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // ENOENT or ENOTDIR means the file or its folder is absent, which callers treat as "no
    // receipt" rather than an error. Any other open failure is reported with its errno text.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>{};
    return fail(errno_text(errno));
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    // Reads in 64 KiB pieces until end of file and retries a read cut short by a signal. errno is
    // copied before close, so the reported error is the read's.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(errno_text(err));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(bytes));
}

Result<StoredJob> parse_receipt(std::string_view bytes) {
  auto parsed = read_stored_job_text(bytes);
  if (!parsed) return fail(json::to_error(parsed.error()));
  return std::move(*parsed);
}
}  // namespace

bool is_fingerprint(std::string_view text) {
  // The length is checked first, so a 63- or 65-character string fails before any digit is looked
  // at.
  if (text.size() != 64) return false;
  for (char c : text)
    if (!is_hex_digit(c)) return false;
  return true;
}

bool is_cloud_episode_id(std::string_view text) {
  if (text.empty() || text.size() > 128) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::unique_lock<std::recursive_mutex> lock_receipt(std::string_view fingerprint) {
  static std::mutex table_mutex;
  // std::less<> lets find take the string_view without building a std::string. A string is made
  // only for a new entry.
  static std::map<std::string, std::shared_ptr<std::recursive_mutex>, std::less<>> table;
  std::shared_ptr<std::recursive_mutex> m;
  {
    std::lock_guard guard(table_mutex);
    auto found = table.find(fingerprint);
    if (found == table.end()) found = table.emplace(std::string(fingerprint), std::make_shared<std::recursive_mutex>()).first;
    // The shared_ptr copy keeps the mutex alive after table_mutex is released. A thread waiting on
    // one fingerprint therefore never holds table_mutex and blocks lookups of the others.
    m = found->second;  // entries live as long as the process: one small mutex per job seen
  }
  // The lock is held until the returned unique_lock is destroyed.
  return std::unique_lock<std::recursive_mutex>(*m);
}

Result<fs::path> runpod_receipt_dir(const bridge::AppHandle& app) {
  Result<fs::path> base = app.app_data_dir();
  if (!base) return fail(std::move(base.error()));
  const fs::path dir = *base / kReceiptFolder;
  std::error_code ec;
  // This runs on every lookup of the folder, so a removed folder is made again by the next save,
  // load or listing.
  create_private_directories(dir, ec);
  if (ec) return fail(Error(ec.message()).context("create Runpod receipt directory"));
  return dir;
}

fs::path runpod_receipt_path(const fs::path& dir, std::string_view fingerprint) {
  // No check is made here; the fingerprint is used as given to form "<fingerprint>.json".
  return dir / (std::string(fingerprint) + ".json");
}

fs::path cancel_marker_path(const fs::path& dir, std::string_view fingerprint) {
  return dir / (std::string(fingerprint) + ".cancel");
}

Result<std::optional<StoredJob>> read_runpod_receipt(const fs::path& path) {
  Result<std::optional<std::string>> bytes = read_whole_file(path);
  if (!bytes) return fail(std::move(bytes.error()).context("read Runpod receipt"));
  // A missing file gives an empty optional, while an unreadable or unparsable one is an error with
  // context.
  if (!*bytes) return std::optional<StoredJob>{};
  Result<StoredJob> job = parse_receipt(**bytes);
  if (!job) return fail(std::move(job.error()).context("parse Runpod receipt"));
  return std::optional<StoredJob>(std::move(*job));
}

Result<void> save_runpod_receipt(const bridge::AppHandle& app, const StoredJob& receipt) {
  const std::string& fingerprint = receipt.manifest.source_fingerprint;
  // The receipt's own fingerprint picks both the lock and the file, so the marker test, the read
  // and the write below all run under one lock.
  auto lock = lock_receipt(fingerprint);
  Result<fs::path> dir = runpod_receipt_dir(app);
  if (!dir) return fail(std::move(dir.error()));
  const fs::path path = runpod_receipt_path(*dir, fingerprint);
  const bool marker = exists_any(cancel_marker_path(*dir, fingerprint));
  Result<std::optional<StoredJob>> stored = read_runpod_receipt(path);
  if (!stored) return fail(std::move(stored.error()));
  // With no stored receipt nothing is checked, so the first write of a job goes through even when
  // a marker exists.
  if (*stored) {
    // A cancel counts as recorded when the marker exists or the stored status is cancel_requested.
    // Only a cancelled or cancel_requested receipt may then replace it. For example, stored
    // cancel_requested with a new status of preflighting fails with "cloud render was cancelled".
    const bool cancel_recorded = marker || (*stored)->job.status == RunpodJobStatus::cancel_requested;
    const bool cancelling = receipt.job.status == RunpodJobStatus::cancelled ||
                            receipt.job.status == RunpodJobStatus::cancel_requested;
    if (cancel_recorded && !cancelling) return fail(std::string(kCancelledRefusal));
  }
  return write_runpod_receipt(path, receipt);
}

Result<std::vector<StoredJob>> list_runpod_receipts(const bridge::AppHandle& app) {
  Result<fs::path> dir = runpod_receipt_dir(app);
  if (!dir) return fail(std::move(dir.error()));
  std::vector<StoredJob> receipts;
  std::error_code ec;
  fs::directory_iterator it(*dir, ec);
  if (ec) return fail(ec.message());
  // increment(ec) makes a listing error come back as a failure instead of an exception. ec is
  // checked at the top of each turn and again after the loop.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(ec.message());
    const fs::path path = it->path();
    const fs::file_status status = it->symlink_status(ec);
    if (ec) return fail(ec.message());
    // symlink_status does not follow links, so a symlink named "*.json" is skipped. The extension
    // test also skips ".cancel" markers and archives such as "<fp>.retry-1234.bak".
    if (!fs::is_regular_file(status) || path.extension() != ".json") continue;
    Result<std::optional<std::string>> bytes = read_whole_file(path);
    if (!bytes) return fail(std::move(bytes.error()));
    if (!*bytes) continue;  // replaced or removed since the listing saw it
    Result<StoredJob> job = parse_receipt(**bytes);
    if (!job) return fail(std::move(job.error()));
    receipts.push_back(std::move(*job));
  }
  if (ec) return fail(ec.message());
  return receipts;
}

Result<StoredJob> load_runpod_receipt(const bridge::AppHandle& app, std::string_view fingerprint) {
  // The fingerprint is checked before the lock and the path, so an invalid one never adds a table
  // entry or forms a file name.
  if (!is_fingerprint(fingerprint)) return fail(std::string(kFingerprintInvalid));
  auto lock = lock_receipt(fingerprint);
  Result<fs::path> dir = runpod_receipt_dir(app);
  if (!dir) return fail(std::move(dir.error()));
  Result<std::optional<StoredJob>> stored = read_runpod_receipt(runpod_receipt_path(*dir, fingerprint));
  if (!stored) return fail(std::move(stored.error()));
  if (!*stored) return fail(std::string(kReceiptNotFound));
  return std::move(**stored);
}

// Takes the same steps as load_runpod_receipt but answers in text. Failures pass through
// bounded_error_text, and a missing file gives kJobNotFound instead of kReceiptNotFound.
std::expected<StoredJob, std::string> load_runpod_job_by_key(const bridge::AppHandle& app,
                                                              std::string_view fingerprint) {
  if (!is_fingerprint(fingerprint)) return std::unexpected(std::string(kFingerprintInvalid));
  auto lock = lock_receipt(fingerprint);
  Result<fs::path> dir = runpod_receipt_dir(app);
  if (!dir) return std::unexpected(bounded_error_text(dir.error()));
  Result<std::optional<StoredJob>> stored = read_runpod_receipt(runpod_receipt_path(*dir, fingerprint));
  if (!stored) return std::unexpected(bounded_error_text(stored.error()));
  if (!*stored) return std::unexpected(std::string(kJobNotFound));
  return std::move(**stored);
}

std::optional<std::string> validate_runpod_job_key(std::string_view episode_id, std::string_view fingerprint) {
  // The episode is checked first, so a key that is bad in both parts reports the episode id.
  if (!is_cloud_episode_id(episode_id)) return std::string(kEpisodeIdInvalid);
  if (!is_fingerprint(fingerprint)) return std::string(kFingerprintInvalid);
  return std::nullopt;
}

Result<void> write_cancel_marker(const bridge::AppHandle& app, std::string_view fingerprint, Clock& clock) {
  Result<fs::path> dir = runpod_receipt_dir(app);
  if (!dir) return fail(std::move(dir.error()));
  const fs::path path = cancel_marker_path(*dir, fingerprint);
  // The marker holds the current UTC time in RFC 3339 form, but this file only tests whether it
  // exists. It is written without lock_receipt.
  return write_file_synced(path, rfc3339_utc(clock.now()));
}

void remove_cancel_marker(const fs::path& dir, std::string_view fingerprint) {
  ::unlink(cancel_marker_path(dir, fingerprint).c_str());
}

Result<bool> is_cloud_cancel_requested(const bridge::AppHandle& app, std::string_view fingerprint) {
  // The recursive lock matters here, because load_runpod_receipt below takes the same
  // fingerprint's lock again on this thread.
  auto lock = lock_receipt(fingerprint);
  Result<fs::path> dir = runpod_receipt_dir(app);
  if (!dir) return fail(std::move(dir.error()));
  // The marker alone answers true without reading the receipt. Without a marker, a missing receipt
  // is an error (kReceiptNotFound), not false.
  if (exists_any(cancel_marker_path(*dir, fingerprint))) return true;
  Result<StoredJob> receipt = load_runpod_receipt(app, fingerprint);
  if (!receipt) return fail(std::move(receipt.error()));
  return receipt->job.status == RunpodJobStatus::cancelled ||
         receipt->job.status == RunpodJobStatus::cancel_requested;
}

const StoredJob* find_unsettled_episode_receipt(const std::vector<StoredJob>& receipts,
                                                std::string_view episode_id, std::string_view fingerprint) {
  // Returns a pointer into receipts, which stays valid only while that vector is alive and
  // unchanged. Example: for an episode with receipts A (settled) and B (not settled) and
  // fingerprint A, A is skipped as the caller's own and B is returned.
  for (const StoredJob& receipt : receipts) {
    if (receipt.request.episode_id != episode_id) continue;
    if (receipt.manifest.source_fingerprint == fingerprint) continue;
    if (!is_settled(receipt.job)) return &receipt;
  }
  return nullptr;
}

}  // namespace qv::runpod
