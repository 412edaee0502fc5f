#include "apps/desktop/openai_voice/voice_command.h"

#include "apps/desktop/bridge/bodies.h"

namespace qv::voice {

Result<bridge::VoiceGenerationResult> generate_openai_voice(const bridge::AppHandle&, bridge::VoiceRequest) {
  return std::unexpected(bridge::not_available("generate_openai_voice"));
}

}  // namespace qv::voice
