/*
 * Produces the narration track for one episode revision. generate_openai_voice checks the request
 * and loads the key, then narrate locks the revision's voice folder, prepares the segments, runs
 * speech work for the segments still pending, and makes sure a validated track exists.
 * run_voice_batches runs the segment workers as separate tasks in batches, and each worker
 * captures the shared HTTP client and the key. Every failure leaves as page text, either directly
 * through page_failure or after voice_error_message through filtered.
 */
#include "apps/desktop/openai_voice/voice_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <system_error>

#include "apps/desktop/core/files.h"
#include "apps/desktop/core/fill.h"
#include "apps/desktop/core/runtime.h"
#include "apps/desktop/core/work_lock.h"
#include "apps/desktop/net/endpoints/openai.h"
#include "apps/desktop/net/http_client.h"
#include "apps/desktop/openai_images/openai_api_key.h"
#include "apps/desktop/openai_voice/speech_worker.h"
#include "apps/desktop/openai_voice/voice_rules.h"
#include "apps/desktop/openai_voice/voice_track.h"
#include "render-engine/locate.h"

namespace qv::voice {
namespace fs = std::filesystem;

namespace {

constexpr char kTrackName[] = "episode-voice.mp3";
constexpr char kPendingTrackName[] = "episode-voice.pending.mp3";

// page_failure keeps its text as the page text. filtered passes an error through
// voice_error_message, so only outermost messages that name a subject survive and the rest become
// the generic sentence.
std::unexpected<Error> page_failure(std::string text) { return fail(std::move(text)); }
std::unexpected<Error> filtered(const Error& error) { return fail(voice_error_message(error)); }

// The track of the folder: reused when valid, else joined from every segment and tested.
Result<void> ensure_track(const fs::path& folder, std::span<const fs::path> segment_paths) {
  // A track that already passes check_mp3_file is kept as it is, so a repeat call after success
  // runs no FFmpeg join.
  const fs::path track = folder / kTrackName;
  if (check_mp3_file(track)) return {};
  const fs::path pending = folder / kPendingTrackName;
  struct stat st {};
  // A leftover pending entry is removed first, even when it is a link, because lstat does not
  // follow links; if the removal fails, the call stops here.
  if (::lstat(pending.c_str(), &st) == 0 && ::unlink(pending.c_str()) != 0) {
    return page_failure("Could not clear an invalid pending voice track");
  }
  auto ffmpeg = render::locate_ffmpeg(std::nullopt);
  if (!ffmpeg) return filtered(ffmpeg.error());
  if (auto joined = assemble_voice_track(*ffmpeg, segment_paths, pending); !joined) return filtered(joined.error());
  // The pending file is read back and validated before finalize_voice_checkpoint is called, so a
  // broken join is not handed on as the track.
  auto pending_read = pending_voice_track_error(read_mp3(pending));
  if (!pending_read) return page_failure(pending_read.error().outermost());
  if (!pending_read->valid()) return page_failure("The pending episode voice track failed validation");
  if (auto done = finalize_voice_checkpoint(pending, track); !done) return filtered(done.error());
  return {};
}

}  // namespace

Result<void> run_voice_batches(std::span<const VoiceSegmentWork> work, const SegmentWorker& worker) {
  // Example: ten items with a batch size of 4 run as items 0-3, then 4-7, then 8-9.
  for (size_t start = 0; start < work.size(); start += kWorkerBatchSize) {
    const size_t end = std::min(work.size(), start + kWorkerBatchSize);
    std::vector<std::future<Result<void>>> batch;
    for (size_t i = start; i < end; ++i) {
      // The promise is shared because spawn receives two callbacks, the work and the failure
      // report, and either one may set the value.
      auto promise = std::make_shared<std::promise<Result<void>>>();
      batch.push_back(promise->get_future());
      spawn([promise, worker, item = work[i]] { promise->set_value(worker(item)); },
            [promise](const std::string& description) {
              promise->set_value(fail(fill(kWorkerFailed, description)));
            });
    }
    // Every future in the batch is waited for even after an error, so no task from this batch is
    // still running on return. first keeps the earliest failure in start order, not in finish
    // order.
    std::optional<Error> first;
    for (auto& task : batch) {
      Result<void> outcome = task.get();
      if (!outcome && !first) first = std::move(outcome.error());
    }
    if (first) return fail(std::move(*first));
  }
  return {};
}

Result<bridge::VoiceGenerationResult> narrate(const Result<fs::path>& app_data, const std::string& key,
                                              const bridge::VoiceRequest& request, const NarrationSetup& setup) {
  // Taken on entry, before the lock wait, and handed to remove_stale_temporaries as its time
  // reference.
  const SystemTime call_started = system_clock().now();
  if (!app_data) return page_failure(fill("Could not locate app data: {}", app_data.error().text()));
  const fs::path folder = voice_folder(*app_data, request.episode_id, request.source_revision);
  std::error_code ec;
  create_private_directories(folder, ec);
  if (ec) return page_failure(fill("Could not create voice directory: {}", ec.message()));

  // One call per voice folder at a time, across processes: an identical call waits here and then
  // finds every segment and the track this one made, so no segment is paid for twice.
  auto lock = WorkLock::acquire(voice_lock_path(folder));
  if (!lock) return filtered(std::move(lock.error()).context("Could not lock the voice folder"));
  // Runs only while the folder lock is held, so no other call for this folder is writing
  // temporaries at the same time.
  remove_stale_temporaries(folder, is_segment_temporary, call_started);

  net::ClientOptions options;
  // These bounds go to the one client that every default speech worker shares.
  options.connect_timeout = std::chrono::seconds(15);
  options.total_timeout = std::chrono::seconds(120);
  auto created = net::HttpClient::create(options);
  if (!created) return page_failure("Could not initialize the OpenAI voice client");
  // Held by shared_ptr because each copy of the worker captures it, and those copies live inside
  // tasks spawned later.
  const auto client = std::make_shared<const net::HttpClient>(std::move(*created));

  auto prepared = prepare_voice_segments(folder, request.segments);
  if (!prepared) return filtered(prepared.error());

  // A set worker_override replaces speech synthesis entirely, so the workers use none of client,
  // key, clock or api_base.
  SegmentWorker worker = setup.worker_override;
  if (!worker) {
    // Without a clock in setup, the system clock is used. The worker captures the pointer, so the
    // clock must outlive the batch run.
    Clock* clock = setup.clock != nullptr ? setup.clock : &system_clock();
    worker = [client, key, clock, base = setup.api_base](const VoiceSegmentWork& item) {
      return synthesize_voice_segment(*client, key, item, *clock, base);
    };
  }
  // Only prepared->pending_work goes to the workers, while ensure_track later joins every path in
  // segment_paths.
  if (auto spoken = run_voice_batches(prepared->pending_work, worker); !spoken) return filtered(spoken.error());

  // ensure_track already returns page text, so its error is passed on without filtering.
  if (auto track = ensure_track(folder, prepared->segment_paths); !track) return fail(std::move(track.error()));
  const fs::path track = folder / kTrackName;
  // Read again because a reused track was checked only with check_mp3_file.
  auto read = read_mp3(track);
  if (!read) return page_failure("Could not verify the episode voice track");
  if (!read->valid()) return page_failure("The assembled episode voice track failed validation");

  bridge::VoiceGenerationResult result;
  result.output_path = track;
  result.model = kSpeechModel;
  result.voice_profile = kVoiceProfile;
  // segment_count counts every requested segment, while cached_segments comes from preparation.
  result.segment_count = request.segments.size();
  result.cached_segments = prepared->cached_segments;
  return result;
}

Result<bridge::VoiceGenerationResult> generate_openai_voice(const bridge::AppHandle& app, bridge::VoiceRequest request) {
  // The request is checked before the key is loaded, so a bad request fails without reading the
  // key store.
  if (auto valid = validate_voice_request(request); !valid) return filtered(valid.error());
  auto key = images::load_openai_api_key();
  if (!key) return page_failure(key.error().outermost());
  NarrationSetup setup;
  setup.api_base = std::string(net::openai::kApiBase);
  // A failed app_data_dir is not handled here; narrate turns it into page text.
  return narrate(app.app_data_dir(), *key, request, setup);
}

}  // namespace qv::voice
