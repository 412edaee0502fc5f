#pragma once
// generate_openai_voice: the narration track of one episode revision, segment by segment.
#include "apps/desktop/bridge/app_handle.h"
#include "apps/desktop/bridge/args.h"
#include "apps/desktop/bridge/replies.h"
#include "apps/desktop/core/error.h"

namespace qv::voice {

// Call from a task. The failure text is the one the page shows.
Result<bridge::VoiceGenerationResult> generate_openai_voice(const bridge::AppHandle& app, bridge::VoiceRequest request);

}  // namespace qv::voice
