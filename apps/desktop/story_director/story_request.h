#pragma once
// The rules a story request must pass before anything is paid for, and the filter that turns any
// story failure into the one text the page shows.
#include <string>

#include "apps/desktop/bridge/args.h"
#include "apps/desktop/core/error.h"

namespace qv::story {

inline constexpr std::string_view kGenericStoryFailure =
    "OpenAI story generation failed. Your project was not changed; check the provider connection and try again.";

// The first rule the request breaks, as an error with its one message; lengths are UTF-8 bytes.
Result<void> validate_story_request(const bridge::StoryDirectorRequest& request);

// The error's outermost message when it names a subject the creator can act on (case-sensitive),
// otherwise kGenericStoryFailure.
std::string story_error_message(const Error& error);

}  // namespace qv::story
