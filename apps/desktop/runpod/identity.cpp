/*
 * Keeps the per-installation identity used for Runpod work: an append-only JSON-lines ledger of
 * job events, an owner id file created once in the app data directory, the Pod name built from
 * that id and a job fingerprint, and a per-job token kept in the credential vault.
 * installation_owner_id reads the file first and creates it only when that read fails. It writes a
 * temporary file and moves it into place with a no-replace rename, so concurrent creators settle
 * on one id. Vault calls go through run_blocking, and each failure layer of the nested result gets
 * the same context.
 */
#include "apps/desktop/runpod/identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "apps/desktop/core/base64.h"
#include "apps/desktop/core/crypto.h"
#include "apps/desktop/core/files.h"
#include "apps/desktop/core/runtime.h"
#include "apps/desktop/core/text.h"
#include "apps/desktop/core/time.h"
#include "apps/desktop/json/json.h"
#include "apps/desktop/provider_credentials/vault_access.h"
#include "apps/desktop/runpod/receipt_store.h"

namespace qv::runpod {

namespace fs = std::filesystem;

namespace {
// Absent optionals become JSON null, so every ledger line carries all nine keys.
template <class T>
json::Value or_null(const std::optional<T>& v) {
  if (!v) return json::Value(nullptr);
  return json::Value(*v);
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The owner id file's content as text: missing, unreadable or not UTF-8 is a failure.
Result<std::string> read_owner_text(const fs::path& path) {
  // Reads at most 4096 bytes; a larger file is reported as corrupt rather than read further.
  QV_TRY(read, read_file_capped(path, 4096), "read installation owner id");
  if (read.too_large) return fail(std::string(kOwnerIdCorrupt));
  if (!is_valid_utf8(read.bytes)) return fail("stream did not contain valid UTF-8");
  return std::move(read.bytes);
}

// Surrounding Unicode whitespace is ignored, but exactly 12 hex digits must remain. Mixed case is
// accepted and lower-cased, so " 0A1b2C3d4E5f\n" gives "0a1b2c3d4e5f".
Result<std::string> check_owner_text(std::string_view text) {
  const std::string_view trimmed = trim_unicode(text);
  if (trimmed.size() != 12) return fail(std::string(kOwnerIdCorrupt));
  for (char c : trimmed)
    if (!is_hex_digit(c)) return fail(std::string(kOwnerIdCorrupt));
  return ascii_lower(trimmed);
}
}  // namespace

std::string runpod_ledger_line(const RunpodJob& job, std::string_view event, Clock& clock) {
  json::Object line;  // members sorted by key: the line's fixed order
  line.set("at", json::Value(rfc3339_utc(clock.now())));
  line.set("estimatedAccruedCostCents", or_null(job.estimated_accrued_cost_cents));
  line.set("event", json::Value(std::string(event)));
  line.set("gpuType", or_null(job.gpu_type));
  line.set("hourlyRateCents", or_null(job.hourly_rate_cents));
  line.set("jobId", json::Value(job.job_id));
  line.set("podId", or_null(job.pod_id));
  line.set("sourceFingerprint", json::Value(job.source_fingerprint));
  line.set("terminationVerified", json::Value(job.termination_verified));
  // If serialisation fails, the line falls back to an empty object rather than failing the append.
  std::string text = json::to_json_text(json::Value(std::move(line))).value_or("{}");
  text.push_back('\n');
  return text;
}

Result<void> append_runpod_ledger(const bridge::AppHandle& app, const RunpodJob& job, std::string_view event,
                                  Clock& clock) {
  Result<fs::path> dir = app.app_data_dir();
  if (!dir) return fail(std::move(dir.error()));
  const fs::path path = *dir / kLedgerFile;
  // The file is created with kPrivateFileMode when missing, and O_APPEND places each write at the
  // current end.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return fail(errno_text(errno));
  const std::string line = runpod_ledger_line(job, event, clock);
  ssize_t n;
  // Retries only on EINTR. A short write is reported, not continued, so the line stays one write.
  do {
    n = ::write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  // errno is saved before close can change it.
  const int err = errno;
  ::close(fd);
  if (n < 0) return fail(errno_text(err));
  if (static_cast<size_t>(n) != line.size()) return fail("failed to write whole buffer");
  return {};
}

Result<std::string> installation_owner_id(const bridge::AppHandle& app) {
  Result<fs::path> dir = app.app_data_dir();
  if (!dir) return fail(std::move(dir.error()).context("create app data directory"));
  const fs::path path = *dir / kOwnerIdFile;
  // Any read failure, including a missing file, falls through to creation. A readable but
  // malformed file is returned as corrupt, never replaced.
  if (Result<std::string> text = read_owner_text(path)) return check_owner_text(*text);

  // Six random bytes give the 12 hex digits that check_owner_text expects.
  std::array<uint8_t, 6> bytes{};
  QV_TRY_VOID(random_bytes(bytes), "write installation owner id");
  const std::string id = to_hex(bytes);
  QV_TRY(uuid, random_uuid_v4(), "write installation owner id");
  // A uuid-named temporary keeps concurrent creators from writing the same temp file.
  const fs::path temp = *dir / (".runpod-owner-" + uuid + ".tmp");
  QV_TRY_VOID(write_file_new(temp, id), "write installation owner id");
  // rename_no_replace never overwrites an id already in place; on success, this call's id becomes
  // the installation's.
  Result<void> moved = rename_no_replace(temp, path);
  if (moved) return id;
  ::unlink(temp.c_str());
  struct stat st {};
  // The rename failed but a file exists, so its content is read, checked and returned. Without a
  // file, the rename error is returned.
  if (::lstat(path.c_str(), &st) == 0) {
    // Another caller made the id meanwhile, or the file was there but unreadable.
    Result<std::string> text = read_owner_text(path);
    if (!text) return fail(std::move(text.error()));
    return check_owner_text(*text);
  }
  return fail(std::move(moved.error()).context("persist installation owner id"));
}

Result<std::string> cloud_pod_name(const bridge::AppHandle& app, std::string_view fingerprint) {
  // The fingerprint is validated first, so substr(0, 20) takes its first 20 characters.
  if (!is_fingerprint(fingerprint)) return fail(std::string(kFingerprintInvalid));
  Result<std::string> owner = installation_owner_id(app);
  if (!owner) return fail(std::move(owner.error()));
  return "quorvane-" + *owner + "-" + std::string(fingerprint.substr(0, 20));
}

Result<std::string> generate_job_token() {
  std::array<uint8_t, 32> bytes{};
  QV_TRY_VOID(random_bytes(bytes), "generate Runpod one-job token");
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), false);
}

Result<std::string> read_job_token(std::string_view fingerprint) {
  const std::string account = credentials::runpod_job_account(fingerprint);
  // The outer result is run_blocking's own failure and the inner one the vault's; both are
  // unwrapped with the same context.
  Result<Result<std::string>> read = run_blocking([account] { return credentials::read_secret(account); });
  if (!read) return fail(std::move(read.error()).context("read Runpod one-job token"));
  if (!*read) return fail(std::move(read->error()).context("read Runpod one-job token"));
  return std::move(**read);
}

Result<void> store_job_token(std::string_view fingerprint, std::string_view token) {
  const std::string account = credentials::runpod_job_account(fingerprint);
  Result<Result<void>> stored =
      run_blocking([account, secret = std::string(token)] { return credentials::store_secret(account, secret); });
  if (!stored) return fail(std::move(stored.error()).context("store Runpod one-job token"));
  if (!*stored) return fail(std::move(stored->error()).context("store Runpod one-job token"));
  return {};
}

void delete_job_token(std::string_view fingerprint) {
  const std::string account = credentials::runpod_job_account(fingerprint);
  (void)run_blocking([account] { (void)credentials::delete_secret(account); });
}

}  // namespace qv::runpod
