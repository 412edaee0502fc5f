#pragma once
// The OpenAI key as the image, narration and story commands use it: read from the vault on the
// blocking pool and checked for its form. Call from a task.
#include <string>

#include "apps/desktop/core/error.h"

namespace qv::images {

// The key as stored, or a failure whose text is fit for the page: "Credential access task failed",
// "OpenAI API key is not configured" (any read failure, a missing entry included) or
// "OpenAI API key format is invalid".
Result<std::string> load_openai_api_key();

}  // namespace qv::images
