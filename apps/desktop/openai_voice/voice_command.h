#pragma once
// generate_openai_voice: the narration track of one episode revision, segment by segment.
#include <functional>
#include <span>
#include <string>

#include "apps/desktop/bridge/app_handle.h"
#include "apps/desktop/bridge/args.h"
#include "apps/desktop/bridge/replies.h"
#include "apps/desktop/core/clock.h"
#include "apps/desktop/core/error.h"
#include "apps/desktop/openai_voice/voice_checkpoints.h"

namespace qv::net {
class HttpClient;
}

namespace qv::voice {

inline constexpr char kVoiceProfile[] = "series-cast";
inline constexpr size_t kWorkerBatchSize = 4;
inline constexpr char kWorkerFailed[] = "A concurrent voice segment worker failed: {}";

// Call from a task. The failure text is the one the page shows.
Result<bridge::VoiceGenerationResult> generate_openai_voice(const bridge::AppHandle& app, bridge::VoiceRequest request);

// One segment's work, run as a task of its own.
using SegmentWorker = std::function<Result<void>(const VoiceSegmentWork&)>;

// Runs the work in batches of at most four tasks started together and waited for in start order.
// The first error by start order ends the run once its batch has ended; no later batch starts.
// A worker that throws is reported as kWorkerFailed with the runtime's description.
Result<void> run_voice_batches(std::span<const VoiceSegmentWork> work, const SegmentWorker& worker);

// What the command does once the request has passed and the key is loaded: the voice folder,
// the speech workers and the track. Failures carry the page's text as their only message.
struct NarrationSetup {
  std::string api_base;           // the OpenAI API base URL
  Clock* clock = nullptr;         // waits between speech attempts
  SegmentWorker worker_override;  // replaces the speech worker when set
};
Result<bridge::VoiceGenerationResult> narrate(const Result<std::filesystem::path>& app_data, const std::string& key,
                                              const bridge::VoiceRequest& request, const NarrationSetup& setup);

}  // namespace qv::voice
