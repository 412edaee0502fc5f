#pragma once
// The one story request body: the system and user messages, the plan schema the answer must
// follow, and the canonical text that is both sent and hashed into the request fingerprint.
#include <string>
#include <string_view>

#include "apps/desktop/bridge/args.h"
#include "apps/desktop/json/value.h"

namespace qv::story {

// The model's role, three paragraphs.
extern const std::string_view kStorySystemMessage;

// The user message: series context, characters, brief and the production targets.
std::string compose_story_prompt(const bridge::StoryDirectorRequest& request);

// The strict JSON schema of a story plan. Equal on every call.
json::Value build_story_plan_schema();

struct StoryRequestBody {
  json::Value value;
  std::string text;   // canonical: compact, keys in ascending byte order at every depth
  std::string model;  // "gpt-5.6" or "gpt-5.6-terra"
};

// The body for `request` (checked beforehand) with its canonical text and model.
StoryRequestBody build_story_request_body(const bridge::StoryDirectorRequest& request);

// Compact JSON with every object's keys in ascending byte order and only the required escapes.
std::string canonical_json(const json::Value& value);

}  // namespace qv::story
