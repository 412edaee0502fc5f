#include "apps/desktop/runpod/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "apps/desktop/core/crypto.h"
#include "apps/desktop/core/files.h"
#include "apps/desktop/core/http_status.h"
#include "apps/desktop/core/text.h"
#include "apps/desktop/runpod/job_record.h"
#include "apps/desktop/runpod/plan.h"
#include "apps/desktop/runpod/worker_exchange.h"
#include "render-engine/locate.h"
#include "render-engine/quality.h"

namespace qv::runpod {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kMetadataRefused = "Cloud worker output metadata failed validation";
constexpr std::string_view kSizeOrDigest = "Downloaded cloud output failed size or SHA-256 validation";

std::string status_text(std::string_view prefix, int status) {
  return std::string(prefix) + " with HTTP status " + http_status_text(status);
}

// Bytes per write: the pieces a transfer hands over (16 KiB each) are gathered into writes of
// this size, one system call where there would be sixteen.
constexpr size_t kWriteChunk = 256 * 1024;

// The checks of the whole partial file, `digest` being its SHA-256 read back from the disk; the
// caller deletes it when one fails.
Result<void> check_partial(const StoredJob& receipt, const fs::path& partial, const WorkerOutput& output,
                           const std::string& digest) {
  struct stat st {};
  if (::stat(partial.c_str(), &st) != 0) return fail(errno_text(errno));
  if (static_cast<uint64_t>(st.st_size) != output.size_bytes) return fail(std::string(kSizeOrDigest));
  if (digest != output.sha256) return fail(std::string(kSizeOrDigest));
  Result<fs::path> ffmpeg = render::locate_ffmpeg(receipt.request.ffmpeg_path);
  if (!ffmpeg) return fail(std::move(ffmpeg.error()));
  return render::validate_rendered_mp4(partial, *ffmpeg, cloud_preset_settings(receipt.request.preset), true,
                                       expected_cloud_duration(receipt.manifest));
}
constexpr size_t kHashBlock = 1 << 20;
}  // namespace

struct GrowingFileHasher::State {
  fs::path path;
  std::mutex mu;
  std::condition_variable changed;
  uint64_t written = 0;
  bool finishing = false;
  std::optional<Result<std::string>> outcome;
  std::thread thread;

  void run() {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    Result<std::string> result = fd < 0 ? Result<std::string>(fail(errno_text(errno))) : hash(fd);
    if (fd >= 0) ::close(fd);
    std::lock_guard lock(mu);
    outcome = std::move(result);
  }
  Result<std::string> hash(int fd) {
    Sha256 sha;
    std::string block(kHashBlock, '\0');
    uint64_t hashed = 0;
    for (;;) {
      uint64_t target = 0;
      {
        std::unique_lock lock(mu);
        changed.wait(lock, [&] { return written > hashed || finishing; });
        if (written <= hashed) return sha.hex();  // finishing, and every written byte hashed
        target = written;
      }
      while (hashed < target) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), target - hashed));
        const ssize_t n = ::pread(fd, block.data(), want, static_cast<off_t>(hashed));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno_text(errno));
        if (n == 0) return fail("the downloaded file is shorter than was written");
        sha.update(std::string_view(block.data(), static_cast<size_t>(n)));
        hashed += static_cast<uint64_t>(n);
      }
      // What is hashed goes on to the disk here, behind the writer, so the writer's flush after
      // the last range waits for that range alone (a failure is the writer's flush to report).
      (void)::fdatasync(fd);
    }
  }
};

GrowingFileHasher::GrowingFileHasher(fs::path path) : state_(std::make_unique<State>()) {
  state_->path = std::move(path);
  state_->thread = std::thread([s = state_.get()] { s->run(); });
}

GrowingFileHasher::~GrowingFileHasher() { (void)finish(); }

void GrowingFileHasher::written_to(uint64_t size) {
  {
    std::lock_guard lock(state_->mu);
    state_->written = std::max(state_->written, size);
  }
  state_->changed.notify_one();
}

Result<std::string> GrowingFileHasher::finish() {
  {
    std::lock_guard lock(state_->mu);
    state_->finishing = true;
  }
  state_->changed.notify_one();
  if (state_->thread.joinable()) state_->thread.join();
  std::lock_guard lock(state_->mu);
  return *state_->outcome;
}

Result<void> fetch_output_ranges(const RunContext& run, const std::string& url, uint64_t size_bytes, uint64_t offset,
                                 int fd, GrowingFileHasher* hasher) {
  if (hasher != nullptr) hasher->written_to(offset);  // what an earlier run left is hashed meanwhile
  // A range's body goes to the file while it arrives, gathered into writes of kWriteChunk bytes,
  // so the disk write overlaps the transfer instead of following it. A range refused after some
  // of its bytes were written is cut off the file again, so the file grows by accepted ranges
  // only (should that fail, the longer file fails the SHA-256 check and is downloaded afresh). A
  // run killed mid-range leaves a prefix of the range, which a resumed run continues as it
  // continues a shorter body.
  std::string pending;
  pending.reserve(kWriteChunk);
  while (offset < size_bytes) {
    if (budget_spent(run, kBoundedMaximumTime)) return fail("Cloud output download exceeded the bounded execution window");
    const uint64_t last = std::min(size_bytes - 1, offset + kRangeBytes - 1);
    const uint64_t asked = last - offset + 1;
    net::Request range = worker_request("GET", url, run.job_token);
    range.headers.push_back({"Range", "bytes=" + std::to_string(offset) + "-" + std::to_string(last)});
    range.max_body = asked;  // a longer body is read only to its length + 1 bytes
    int status = 0;
    uint64_t received = 0;
    std::optional<Error> write_error;
    range.on_final_head = [&](int s) { status = s; };
    range.body_sink = [&](std::string_view bytes) -> Result<void> {
      if (status != 206) return {};  // of such an answer only the status is read
      received += bytes.size();
      pending.append(bytes);
      if (pending.size() < kWriteChunk) return {};
      Result<void> written = write_all(fd, pending);
      pending.clear();
      if (!written) write_error = written.error();
      return written;
    };
    Result<net::Response> answer = run.client->send(range);
    const bool whole = answer && answer->status == 206 && !answer->body_over_limit && received > 0;
    if (whole && !pending.empty()) {
      if (Result<void> written = write_all(fd, pending); !written) write_error = written.error();
    }
    pending.clear();
    const auto refuse = [&](Error why) -> Result<void> {
      if (received > 0) (void)::ftruncate(fd, static_cast<off_t>(offset));
      return fail(std::move(why));
    };
    if (write_error) return refuse(std::move(*write_error));
    if (!answer) return refuse(std::move(answer.error()).context("download cloud output range"));
    if (answer->status != 206) return refuse(Error(status_text("Cloud output range failed", answer->status)));
    if (!whole || received > asked) return refuse(Error("Cloud output returned an invalid byte range"));
    offset += received;
    if (hasher != nullptr) hasher->written_to(offset);
  }
  return {};
}

uint32_t expected_cloud_duration(const WorkerManifest& manifest) {
  uint64_t sum = 0;
  for (const SceneManifest& scene : manifest.scenes) sum += scene.duration_seconds;
  const uint64_t boundaries = manifest.scenes.empty() ? 0 : manifest.scenes.size() - 1;
  return sum < boundaries ? 0 : static_cast<uint32_t>(std::min<uint64_t>(sum - boundaries, UINT32_MAX));
}

Result<void> validate_worker_output(const StoredJob& receipt, std::string_view source_fingerprint,
                                    const WorkerOutput& o) {
  const render::RenderPreset preset = cloud_preset_settings(receipt.request.preset);
  const double expected = expected_cloud_duration(receipt.manifest);
  const bool ok = source_fingerprint == receipt.manifest.source_fingerprint && o.sha256.size() == 64 &&
                  o.video_codec == "h264" && o.pixel_format == "yuv420p" && o.color_range == "tv" &&
                  o.width == preset.width && o.height == preset.height && o.fps == preset.fps &&
                  o.color_primaries == "bt709" && o.color_transfer == "bt709" && o.color_space == "bt709" &&
                  o.audio_codec == "aac" && std::fabs(o.duration_seconds - expected) <= 0.15 + 1e-9 &&
                  o.size_bytes >= 12;
  if (!ok) return fail(std::string(kMetadataRefused));
  return {};
}

fs::path cloud_partial_path(const fs::path& output_path, std::string_view fingerprint) {
  std::string stem = output_path.stem().string();
  if (stem.empty() || !is_valid_utf8(stem)) stem = "render";
  return output_path.parent_path() / ("." + stem + ".cloud-" + std::string(fingerprint.substr(0, 12)) + ".partial.mp4");
}

Result<void> publish_cloud_output(const fs::path& partial, const fs::path& output_path) {
  std::optional<fs::path> backup;
  struct stat st {};
  if (::stat(output_path.c_str(), &st) == 0) {
    std::string name = output_path.filename().string();
    if (name.empty() || !is_valid_utf8(name)) name = "render.mp4";
    QV_TRY(uuid, random_uuid_v4(), "stage prior cloud output");
    backup = output_path.parent_path() / ("." + name + ".backup-" + uuid);
    QV_TRY_VOID(rename_replace(output_path, *backup), "stage prior cloud output");
  }
  if (Result<void> moved = rename_replace(partial, output_path); !moved) {
    if (backup) (void)rename_replace(*backup, output_path);
    return fail(std::move(moved.error()).context("publish validated cloud output"));
  }
  if (backup) ::unlink(backup->c_str());
  return {};
}

Result<void> download_cloud_output(RunContext& run, std::string_view base, StoredJob& receipt,
                                   const WorkerResult& result) {
  Result<void> status = set_cloud_job_status(run.app, receipt, RunpodJobStatus::downloading,
                                             "Downloading validated MP4 ranges", *run.clock);
  if (!status) return status;
  const WorkerOutput& output = result.output;
  if (Result<void> valid = validate_worker_output(receipt, result.source_fingerprint, output); !valid) return valid;

  const fs::path partial = cloud_partial_path(receipt.output_path, receipt.manifest.source_fingerprint);
  uint64_t offset = 0;
  struct stat st {};
  if (::stat(partial.c_str(), &st) == 0) {
    if (static_cast<uint64_t>(st.st_size) <= output.size_bytes) {
      offset = static_cast<uint64_t>(st.st_size);
    } else if (::unlink(partial.c_str()) != 0) {
      return fail(errno_text(errno));
    }
  }
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return fail(errno_text(errno));
  bool open = true;
  auto close_once = [&] {
    if (open) ::close(fd);
    open = false;
  };
  struct Closer {
    std::function<void()> f;
    ~Closer() { f(); }
  } closer{close_once};

  const std::string url = worker_url(base, "jobs/" + receipt.job.job_id + "/output");
  GrowingFileHasher hasher(partial);
  if (Result<void> fetched = fetch_output_ranges(run, url, output.size_bytes, offset, fd, &hasher); !fetched)
    return fetched;
  if (::fsync(fd) != 0) return fail(errno_text(errno));
  close_once();
  Result<std::string> digest = hasher.finish();
  if (!digest) return fail(std::move(digest.error()));

  if (Result<void> checked = check_partial(receipt, partial, output, *digest); !checked) {
    ::unlink(partial.c_str());  // a file that failed once would fail again: the next run starts afresh
    return checked;
  }
  if (Result<void> published = publish_cloud_output(partial, receipt.output_path); !published) return published;

  net::Request ack = worker_request("POST", worker_url(base, "jobs/" + receipt.job.job_id + "/complete"), run.job_token);
  ack.body = std::string();  // no body, but a declared length of 0 as HTTP/1.1 servers expect of a POST
  QV_TRY(acknowledged, run.client->send(ack), "acknowledge cloud output");
  if (acknowledged.status != 202)
    return fail(status_text("Cloud completion acknowledgement failed", acknowledged.status));
  receipt.job.output_path = receipt.output_path;
  receipt.job.output_sha256 = output.sha256;
  return {};
}

}  // namespace qv::runpod
