#pragma once
// generate_story_plan: the page's one way into the story director. Checks the request, reads the
// OpenAI key, and awaits the paid request with its checkpoints under <app data>/story-responses.
#include <memory>

#include "apps/desktop/bridge/bodies.h"

namespace qv::story {

Result<bridge::StoryPlanResult> generate_story_plan(const bridge::AppHandle& app, bridge::StoryDirectorRequest request);

// The dispatcher's body of the story director.
std::shared_ptr<bridge::StoryCommands> make_story_commands();

}  // namespace qv::story
