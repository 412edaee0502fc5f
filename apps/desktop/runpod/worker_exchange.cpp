/*
 * Drives the render worker inside a Pod over HTTP. It waits for the health endpoint, uploads each
 * source asset in resumable chunks addressed by its SHA-256, posts the job manifest and polls the
 * job's status until it completes or fails. Every request carries the job token as a bearer and
 * starts from bounded_request. All four steps share one RunContext for client, clock, token and
 * time budgets. Status changes go through set_cloud_job_status or save_runpod_receipt, so the
 * receipt on disk follows the job, and a refused save such as a cancellation ends the step. The
 * functions follow the job's order: assets are uploaded before the manifest that names them is
 * posted, and polling comes after.
 */
#include "apps/desktop/runpod/worker_exchange.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cmath>

#include "apps/desktop/core/files.h"
#include "apps/desktop/core/http_status.h"
#include "apps/desktop/core/text.h"
#include "apps/desktop/core/time.h"
#include "apps/desktop/runpod/job_record.h"
#include "apps/desktop/runpod/provider_client.h"
#include "apps/desktop/runpod/receipt_store.h"

namespace qv::runpod {

namespace {
// Gives texts like "Cloud asset upload failed with HTTP status 500 Internal Server Error".
std::string status_text(std::string_view prefix, int status) {
  return std::string(prefix) + " with HTTP status " + http_status_text(status);
}

struct Asset {
  std::filesystem::path path;
  AssetManifest manifest;
};

// Request paths and manifest assets are paired by index up to the shorter list. The audio comes
// last, and only when both request and manifest have it.
std::vector<Asset> upload_order(const StoredJob& receipt) {
  std::vector<Asset> assets;
  const size_t n = std::min(receipt.request.scenes.size(), receipt.manifest.scenes.size());
  for (size_t i = 0; i < n; ++i) assets.push_back({receipt.request.scenes[i].path, receipt.manifest.scenes[i].asset});
  if (receipt.request.audio_path && receipt.manifest.audio)
    assets.push_back({*receipt.request.audio_path, *receipt.manifest.audio});
  return assets;
}

// Reads exactly `length` bytes at `offset`.
Result<std::string> read_chunk(int fd, uint64_t offset, uint64_t length) {
  // Seeking to an explicit offset means a chunk never depends on where a previous read stopped.
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return fail(errno_text(errno));
  std::string chunk(length, '\0');
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::read(fd, chunk.data() + done, length - done);
    if (n < 0) {
      // An interrupted read is retried.
      if (errno == EINTR) continue;
      return fail(Error(errno_text(errno)).context("read cloud upload chunk"));
    }
    // End of file before `length` bytes means the file is shorter than its manifest size, so this
    // is an error and not a short chunk.
    if (n == 0) return fail(Error("failed to fill whole buffer").context("read cloud upload chunk"));
    done += static_cast<size_t>(n);
  }
  return chunk;
}

Result<void> upload_asset(const RunContext& run, std::string_view base, const Asset& asset) {
  const std::string url = worker_url(base, "assets/" + asset.manifest.sha256);
  net::Request head = worker_request("HEAD", url, run.job_token);
  head.headers.push_back({"X-Content-Type", asset.manifest.content_type});
  // The HEAD asks for the worker's current offset for this asset. A missing or malformed
  // upload-offset header gives 0, so the upload starts over.
  QV_TRY(answer, run.client->send(head), "query cloud asset upload offset");
  if (answer.status != 200) return fail(status_text("Cloud asset offset check failed", answer.status));
  uint64_t offset = parse_upload_offset(answer.header("upload-offset"));
  // Only the exact header value "true" counts as already complete.
  if (answer.header("upload-complete") == std::optional<std::string>("true")) return {};

  const int fd = ::open(asset.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(Error(errno_text(errno)).context("open cloud upload source"));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  const uint64_t size = asset.manifest.size_bytes;
  while (offset < size) {
    const uint64_t length = std::min(kUploadChunkBytes, size - offset);
    Result<std::string> chunk = read_chunk(fd, offset, length);
    if (!chunk) return fail(std::move(chunk.error()));
    net::Request put = worker_request("PUT", url, run.job_token);
    put.headers.push_back({"X-Content-Type", asset.manifest.content_type});
    // The range end is inclusive: offset 0, length 4 and size 10 give "bytes 0-3/10".
    put.headers.push_back({"Content-Range", "bytes " + std::to_string(offset) + "-" +
                                                std::to_string(offset + length - 1) + "/" + std::to_string(size)});
    put.body = std::move(*chunk);
    QV_TRY(reply, run.client->send(put), "upload cloud asset chunk");
    // The body is read under the size limit before the status is judged.
    Result<std::string> body = read_runpod_body(reply);
    if (!body) return fail(std::move(body.error()));
    // A 409 is treated like a 200 because the body still reports the worker's offset to resume
    // from.
    if (reply.status != 200 && reply.status != 409) return fail(status_text("Cloud asset upload failed", reply.status));
    auto parsed = json::read_from_json_text<json::Value>(*body);
    if (!parsed) return fail(json::to_error(parsed.error()).context("parse cloud upload response"));
    const json::Value* next = parsed->find("offset");
    if (next == nullptr || next->kind() != json::Value::Kind::unsigned_integer)
      return fail("Cloud upload did not report resume offset");
    // The next offset must advance strictly and stay within the size, so a stalled or overshooting
    // worker cannot make the loop spin or read past the file.
    if (next->as_unsigned() <= offset || next->as_unsigned() > size)
      return fail("Cloud upload returned an invalid resume offset");
    offset = next->as_unsigned();
  }
  return {};
}
}  // namespace

// Takes the text after the first "fps=", cut at any later "fps=". Leading Unicode white space is
// skipped, the text is taken up to the next white space, and trailing characters other than digits
// and dots are trimmed. The whole rest must parse as a finite positive double. For example,
// "frame=9 fps=29.97x speed" gives 29.97, and "fps=-5" gives nothing.
std::optional<double> parse_worker_fps(std::string_view progress) {
  const size_t at = progress.find("fps=");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = progress.substr(at + 4);
  if (const size_t next = rest.find("fps="); next != std::string_view::npos) rest = rest.substr(0, next);
  rest = trim_unicode_start(rest);
  size_t end = 0;
  while (end < rest.size()) {
    size_t pos = end;
    // decode_utf8_at moves pos past one scalar value, and end follows only when that value is not
    // white space.
    if (is_unicode_white_space(decode_utf8_at(rest, pos))) break;
    end = pos;
  }
  std::string_view word = rest.substr(0, end);
  while (!word.empty() && !((word.back() >= '0' && word.back() <= '9') || word.back() == '.')) word.remove_suffix(1);
  if (word.empty()) return std::nullopt;
  double value = 0;
  auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc() || ptr != word.data() + word.size() || !std::isfinite(value) || value <= 0) return std::nullopt;
  return value;
}

// An optional leading '+' is allowed, then decimal digits only. A missing header, empty text,
// stray characters or a value too large for 64 bits all give 0.
uint64_t parse_upload_offset(const std::optional<std::string>& header) {
  if (!header) return 0;
  std::string_view text = *header;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return 0;
  return value;
}

std::string worker_url(std::string_view base, std::string_view endpoint) {
  // Plain concatenation with no separator added. The base must already end in '/', as the Pod
  // proxy base ending in "/v1/" does.
  return std::string(base) + std::string(endpoint);
}

net::Request worker_request(std::string method, std::string url, std::string_view token) {
  net::Request request = bounded_request(std::move(method), std::move(url));
  request.headers.push_back(bearer(token));
  return request;
}

Result<void> wait_for_worker(const RunContext& run, std::string_view base) {
  Clock& clock = *run.clock;
  // The readiness deadline is monotonic, so wall-clock changes cannot stretch or cut it.
  const MonoTime deadline = clock.monotonic() + kReadinessWindow;
  for (;;) {
    // A worker that had answered before gets until the render's end of the job's budget.
    if (run.worker_was_ready && budget_spent(run, kRenderBudget)) return fail(std::string(kRenderWindowSpent));
    if (clock.monotonic() >= deadline || (!run.worker_was_ready && budget_spent(run, kReadinessBudget)))
      return fail("Runpod Pod service did not become ready within 15 minutes");
    net::Request health = worker_request("GET", worker_url(base, "health"), run.job_token);
    // The health answer is capped at 64 KiB, since only its status is used.
    health.max_body = 65536;
    Result<net::Response> answer = run.client->send(health);
    // Any transport error or status other than 200 is retried after the interval.
    if (answer && answer->status == 200) return {};
    clock.sleep_for(kWorkerRetryInterval);
  }
}

Result<void> upload_cloud_assets(RunContext& run, std::string_view base, StoredJob& receipt) {
  Result<void> status = set_cloud_job_status(run.app, receipt, RunpodJobStatus::uploading,
                                             "Uploading verified source assets", *run.clock);
  // The uploading status is saved first. If that save is refused, for example after a
  // cancellation, nothing is uploaded.
  if (!status) return status;
  for (const Asset& asset : upload_order(receipt)) {
    Result<void> uploaded = upload_asset(run, base, asset);
    // The first failed asset ends the upload, and later assets are not tried.
    if (!uploaded) return uploaded;
  }
  return {};
}

Result<void> arm_cloud_worker(RunContext& run, std::string_view base, StoredJob& receipt) {
  net::Request post = worker_request("POST", worker_url(base, "jobs"), run.job_token);
  post.headers.push_back({"Content-Type", "application/json"});
  std::string body;
  write_worker_manifest_buffer(body, receipt.manifest);
  post.body = std::move(body);
  QV_TRY(answer, run.client->send(post), "arm cloud renderer");
  // 200 and 202 both mean the manifest was accepted. The receipt moves to rendering only after
  // that.
  if (answer.status != 200 && answer.status != 202)
    return fail(status_text("Cloud renderer rejected manifest", answer.status));
  return set_cloud_job_status(run.app, receipt, RunpodJobStatus::rendering, "Cloud render started", *run.clock);
}

Result<WorkerResult> poll_cloud_worker(RunContext& run, std::string_view base, StoredJob& receipt) {
  Clock& clock = *run.clock;
  const MonoTime deadline = clock.monotonic() + kPollWindow;
  const std::string url = worker_url(base, "jobs/" + receipt.job.job_id);
  for (;;) {
    // The window and the render budget are checked before each request, then cancellation.
    if (clock.monotonic() >= deadline || budget_spent(run, kRenderBudget)) return fail(std::string(kRenderWindowSpent));
    if (Result<void> check = cancellation_check(run); !check) return fail(std::move(check.error()));
    Result<net::Response> answer = run.client->send(worker_request("GET", url, run.job_token));
    // Transport errors and statuses other than 200 are retried after the interval and are not
    // reported.
    if (!answer || answer->status != 200) {
      clock.sleep_for(kWorkerRetryInterval);
      continue;
    }
    Result<std::string> body = read_runpod_body(*answer);
    if (!body) return fail(std::move(body.error()));
    auto status = read_worker_status_body(*body);
    if (!status) return fail(json::to_error(status.error()).context("parse cloud worker status"));
    // fps is updated only when the progress text holds a valid value, so the last known rate is
    // kept otherwise.
    if (std::optional<double> fps = parse_worker_fps(status->progress)) receipt.job.fps = *fps;
    receipt.job.progress_message = status->progress;
    receipt.job.updated_at = rfc3339_utc(clock.now());
    // Each status is saved to the receipt. A refused save, such as after a cancellation, ends
    // polling with that error.
    if (Result<void> saved = save_runpod_receipt(run.app, receipt); !saved) return fail(std::move(saved.error()));
    if (status->status == "completed") {
      if (!status->result) return fail("Cloud worker completed without result metadata");
      return std::move(*status->result);
    }
    if (status->status == "failed") {
      // An error text starting with those ten characters keeps that code. Any other error, or
      // none, becomes RENDER_FAILED, so the worker's own text is not passed on.
      const bool vidar = status->error && status->error->size() >= 10 && status->error->compare(0, 10, "VIDAR_OZAD") == 0;
      return fail(std::string("Cloud worker failed (") + (vidar ? "VIDAR_OZAD" : "RENDER_FAILED") + ")");
    }
    clock.sleep_for(kWorkerRetryInterval);
  }
}

}  // namespace qv::runpod
