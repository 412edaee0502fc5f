#pragma once
// A completed Responses API object becomes the command's answer: the structured output read as a
// story plan and checked against the production rules (script, cuts, scene lengths, runtime).
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/bridge/args.h"
#include "apps/desktop/bridge/replies.h"
#include "apps/desktop/core/clock.h"
#include "apps/desktop/core/error.h"
#include "apps/desktop/json/value.h"

namespace qv::story {

// The first content part of type `part_type` in the message items of `output` decides: its
// `field` when that is a JSON text, else none.
std::optional<std::string> find_output_text(const json::Value& response, std::string_view part_type,
                                            std::string_view field);

// The checked plan with the response's model (else `model`), id (else "unreported"), token counts
// and the clock's time of parsing.
Result<bridge::StoryPlanResult> parse_story_response(const json::Value& response,
                                                     const bridge::StoryDirectorRequest& request,
                                                     std::string_view model, const Clock& clock);

}  // namespace qv::story
