/*
 * Validates a story request's fields before any paid work and narrows engine errors to messages
 * the page may show. story_error_message passes an error's outermost text through only when it
 * names one of its subjects.
 */
#include "apps/desktop/story_director/story_request.h"

#include <array>
#include <string_view>

#include "apps/desktop/core/text.h"

namespace qv::story {

Result<void> validate_story_request(const bridge::StoryDirectorRequest& request) {
  // The brief's bounds apply to the trimmed text. Audience and tone must be non-empty once
  // trimmed, but their 500 limit is on the untrimmed size.
  const size_t brief = trim_unicode(request.creative_brief).size();
  if (brief < 12 || brief > 32000) return fail("Creative brief must contain between 12 and 32000 characters");
  if (trim_unicode(request.audience).empty() || request.audience.size() > 500)
    return fail("Audience must contain between 1 and 500 characters");
  if (trim_unicode(request.tone).empty() || request.tone.size() > 500)
    return fail("Tone must contain between 1 and 500 characters");
  if (request.aspect_ratio != "16:9" && request.aspect_ratio != "9:16" && request.aspect_ratio != "1:1")
    return fail("Aspect ratio is not supported");
  if (request.target_duration_seconds < 15 || request.target_duration_seconds > 900)
    return fail("Target duration must be between 15 and 900 seconds");
  if (!request.cost_acknowledged) return fail("Explicit provider cost acknowledgement is required");
  return {};
}

std::string story_error_message(const Error& error) {
  static constexpr std::array<std::string_view, 9> kSubjects = {
      "Creative brief", "Audience", "Tone", "duration", "cost acknowledgement", "HTTP status",
      "declined", "incomplete", "API key"};
  // Matching is a plain substring search on the outermost message only, so any outer message
  // containing "duration" passes through, and inner context is never shown.
  const std::string& outer = error.outermost();
  for (std::string_view subject : kSubjects)
    if (outer.find(subject) != std::string::npos) return outer;
  return std::string(kGenericStoryFailure);
}

}  // namespace qv::story
