#pragma once
// The last phase of a run: the worker's reported output is held against the job, downloaded in
// 8 MiB ranges into a partial file beside the output path (resumed from its size), checked for
// size, SHA-256 (hashed from the file while the later ranges download) and quality, moved over the output path with a backup of an earlier output, and
// only then acknowledged to the worker. A partial file that fails a check is deleted, so the next
// run downloads afresh.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "apps/desktop/core/error.h"
#include "apps/desktop/records/worker_answers.h"
#include "apps/desktop/runpod/acquisition.h"

namespace qv::runpod {

inline constexpr uint64_t kRangeBytes = 8'388'608;

// The edit's length the worker renders: scene sum less one second per boundary, never below 0.
uint32_t expected_cloud_duration(const WorkerManifest& manifest);
Result<void> validate_worker_output(const StoredJob& receipt, std::string_view source_fingerprint,
                                    const WorkerOutput& output);
std::filesystem::path cloud_partial_path(const std::filesystem::path& output_path, std::string_view fingerprint);
Result<void> publish_cloud_output(const std::filesystem::path& partial, const std::filesystem::path& output_path);

// The SHA-256 of a file that grows by appends, read back from the file as it grows: on a thread of
// its own it hashes the bytes up to where the writer says it has written, in order, and flushes
// them to the disk, so that the hash of the whole file is ready, and the writer's own flush done,
// soon after its last byte is written.
class GrowingFileHasher {
 public:
  explicit GrowingFileHasher(std::filesystem::path path);
  ~GrowingFileHasher();
  GrowingFileHasher(const GrowingFileHasher&) = delete;
  GrowingFileHasher& operator=(const GrowingFileHasher&) = delete;
  // The file now holds `size` bytes (never less than before).
  void written_to(uint64_t size);
  // Waits for the bytes written so far to be hashed: their SHA-256, or the read failure.
  Result<std::string> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Appends bytes [offset, size_bytes) of the worker's output at `url` to `fd`, one range of at most
// 8 MiB per request, written while it arrives and handed to `hasher` (if any) once accepted; the
// next range is asked for after that. A refused range leaves the file as it was before the range.
// Stops once the job's time budget (the bounded maximum) is spent.
Result<void> fetch_output_ranges(const RunContext& run, const std::string& url, uint64_t size_bytes, uint64_t offset,
                                 int fd, GrowingFileHasher* hasher = nullptr);

// Downloads, checks, publishes and acknowledges; sets the job's outputPath and outputSha256 in
// memory only (the conductor saves them with the final status).
Result<void> download_cloud_output(RunContext& run, std::string_view base, StoredJob& receipt,
                                   const WorkerResult& result);

}  // namespace qv::runpod
