#pragma once
// generate_openai_image: one paid image from the OpenAI Images API, written as a PNG at the page's path.
#include "apps/desktop/bridge/args.h"
#include "apps/desktop/bridge/replies.h"
#include "apps/desktop/core/error.h"

namespace qv::images {

// Call from a task. The failure text is the one the page shows.
Result<bridge::GeneratedImageResult> generate_openai_image(bridge::OpenAIImageGenerationRequest request);

}  // namespace qv::images
