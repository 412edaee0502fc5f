/*
 * Reads the language model's story plan and the response checkpoint, and writes both in compact
 * form. The plan is read straight from text. The checkpoint file is first parsed whole into a
 * value tree and then read from that tree, which is why its record failures carry no position.
 */
#include "apps/desktop/records/story_plan.h"

namespace qv {

bool deserialize_story_plan(json::JsonTextReader& reader, StoryPlan& out) {
  return json::read_record_text(reader, out);
}
bool deserialize_story_character(json::JsonTextReader& reader, StoryCharacter& out) {
  return json::read_record_text(reader, out);
}
bool deserialize_story_script_section(json::JsonTextReader& reader, StoryScriptSection& out) {
  return json::read_record_text(reader, out);
}
bool deserialize_story_scene(json::JsonTextReader& reader, StoryScene& out) {
  return json::read_record_text(reader, out);
}

json::ReadResult<StoryPlan> read_story_plan_text(std::string_view utf8_text) {
  // Marked as UTF-8 text because the caller has already taken it out of the service's reply.
  return json::read_from_json_text<StoryPlan>(utf8_text, json::InputEncoding::utf8_text);
}

std::expected<ResponseCheckpoint, std::string> response_checkpoint_from_json_value(
    const json::Value& value) {
  ResponseCheckpoint checkpoint;
  std::string failure;
  if (!json::read_record_value(value, checkpoint, failure))
    return std::unexpected(std::move(failure));
  return checkpoint;
}

json::ReadResult<ResponseCheckpoint> read_response_checkpoint_text(std::string_view bytes) {
  json::ReadResult<json::Value> tree = json::read_from_json_text<json::Value>(bytes);
  // A syntax failure passes through as the parser's own error, unchanged.
  if (!tree) return std::unexpected(std::move(tree.error()));
  std::expected<ResponseCheckpoint, std::string> checkpoint =
      response_checkpoint_from_json_value(*tree);
  // A record failure from the tree has no position to report, so both numeric fields of the error
  // are zero.
  if (!checkpoint) return std::unexpected(json::JsonReadError{std::move(checkpoint.error()), 0, 0});
  return std::move(*checkpoint);
}

Result<void> write_response_checkpoint_file(json::ByteSink& file, const ResponseCheckpoint& value) {
  return json::write_json(file, value);
}

void write_response_checkpoint_buffer(std::string& out, const ResponseCheckpoint& value) {
  (void)json::append_json(out, value);  // texts only: cannot fail
}

void write_story_plan_buffer(std::string& out, const StoryPlan& plan) {
  (void)json::append_json(out, plan);  // texts and numbers only: cannot fail
}

}  // namespace qv
