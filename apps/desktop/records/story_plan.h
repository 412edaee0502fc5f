#pragma once
// The story plan the language model answers with (StoryPlan and its characters, script sections
// and scenes) and the story response checkpoint. All five refuse unknown keys and require every
// key; the readers check JSON shape and types only, the director checks the values afterwards.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/json/json.h"

namespace qv {

struct StoryCharacter {
  std::string name;
  std::string role;
  std::string appearance;
  std::string personality;
  std::string clothing;
  std::vector<std::string> palette;
  std::string canonical_prompt;

  static constexpr auto json_record() {
    using R = StoryCharacter;
    namespace j = json;
    return j::record<R>("StoryCharacter", j::UnknownKeys::refuse, j::required("name", &R::name),
                        j::required("role", &R::role), j::required("appearance", &R::appearance),
                        j::required("personality", &R::personality),
                        j::required("clothing", &R::clothing), j::required("palette", &R::palette),
                        j::required("canonicalPrompt", &R::canonical_prompt));
  }
  bool operator==(const StoryCharacter&) const = default;
};

struct StoryScriptSection {
  std::string kind;
  std::string title;
  std::string content;

  static constexpr auto json_record() {
    using R = StoryScriptSection;
    namespace j = json;
    return j::record<R>("StoryScriptSection", j::UnknownKeys::refuse, j::required("kind", &R::kind),
                        j::required("title", &R::title), j::required("content", &R::content));
  }
  bool operator==(const StoryScriptSection&) const = default;
};

struct StoryScene {
  uint32_t order = 0;
  std::string title;
  std::string narration;
  uint32_t duration_seconds = 0;
  std::string visual_purpose;
  std::string character_action;
  std::string expression;
  std::string pose;
  std::string background;
  std::vector<std::string> props;
  std::string camera_framing;
  std::string camera_motion;  // any text: not checked against the camera motion names
  std::string art_direction;
  std::string image_prompt;
  std::string animation_prompt;
  std::string negative_prompt;
  std::string transition;
  std::string sound_effect;
  std::string music_cue;
  std::vector<std::string> caption_emphasis;

  static constexpr auto json_record() {
    using R = StoryScene;
    namespace j = json;
    return j::record<R>(
        "StoryScene", j::UnknownKeys::refuse, j::required("order", &R::order),
        j::required("title", &R::title), j::required("narration", &R::narration),
        j::required("durationSeconds", &R::duration_seconds),
        j::required("visualPurpose", &R::visual_purpose),
        j::required("characterAction", &R::character_action),
        j::required("expression", &R::expression), j::required("pose", &R::pose),
        j::required("background", &R::background), j::required("props", &R::props),
        j::required("cameraFraming", &R::camera_framing),
        j::required("cameraMotion", &R::camera_motion),
        j::required("artDirection", &R::art_direction),
        j::required("imagePrompt", &R::image_prompt),
        j::required("animationPrompt", &R::animation_prompt),
        j::required("negativePrompt", &R::negative_prompt),
        j::required("transition", &R::transition), j::required("soundEffect", &R::sound_effect),
        j::required("musicCue", &R::music_cue),
        j::required("captionEmphasis", &R::caption_emphasis));
  }
  bool operator==(const StoryScene&) const = default;
};

struct StoryPlan {
  std::string title;
  std::string premise;
  std::string audience;
  std::string tone;
  std::string goal;
  std::string visual_style;
  std::vector<std::string> continuity_notes;
  std::vector<StoryCharacter> characters;
  std::vector<StoryScriptSection> script;
  std::vector<StoryScene> scenes;

  static constexpr auto json_record() {
    using R = StoryPlan;
    namespace j = json;
    return j::record<R>("StoryPlan", j::UnknownKeys::refuse, j::required("title", &R::title),
                        j::required("premise", &R::premise), j::required("audience", &R::audience),
                        j::required("tone", &R::tone), j::required("goal", &R::goal),
                        j::required("visualStyle", &R::visual_style),
                        j::required("continuityNotes", &R::continuity_notes),
                        j::required("characters", &R::characters),
                        j::required("script", &R::script), j::required("scenes", &R::scenes));
  }
  bool operator==(const StoryPlan&) const = default;
};

// Names the service's pending response of one story request; stored compact in
// story-responses/<fingerprint>.json.
struct ResponseCheckpoint {
  std::string fingerprint;
  std::string response_id;
  std::string created_at;

  static constexpr auto json_record() {
    using R = ResponseCheckpoint;
    namespace j = json;
    return j::record<R>("ResponseCheckpoint", j::UnknownKeys::refuse,
                        j::required("fingerprint", &R::fingerprint),
                        j::required("responseId", &R::response_id),
                        j::required("createdAt", &R::created_at));
  }
  bool operator==(const ResponseCheckpoint&) const = default;
};

bool deserialize_story_plan(json::JsonTextReader& reader, StoryPlan& out);
bool deserialize_story_character(json::JsonTextReader& reader, StoryCharacter& out);
bool deserialize_story_script_section(json::JsonTextReader& reader, StoryScriptSection& out);
bool deserialize_story_scene(json::JsonTextReader& reader, StoryScene& out);

// The plan text taken out of the service's reply (already valid UTF-8); white space only may follow.
json::ReadResult<StoryPlan> read_story_plan_text(std::string_view utf8_text);

// From the checkpoint file parsed whole into a value tree: an object in object form (keys in
// ascending order), an array in array form, anything else "struct ResponseCheckpoint" expected.
// The failure text carries no position.
std::expected<ResponseCheckpoint, std::string> response_checkpoint_from_json_value(
    const json::Value& value);
// Parses the file's bytes whole and reads the record from the tree.
json::ReadResult<ResponseCheckpoint> read_response_checkpoint_text(std::string_view bytes);

// Compact writers (identical bytes).
Result<void> write_response_checkpoint_file(json::ByteSink& file, const ResponseCheckpoint& value);
void write_response_checkpoint_buffer(std::string& out, const ResponseCheckpoint& value);
// The plan in compact form, keys in declaration order (the story plan reply embeds it).
void write_story_plan_buffer(std::string& out, const StoryPlan& plan);

}  // namespace qv
