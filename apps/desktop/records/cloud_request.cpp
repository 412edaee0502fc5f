/*
 * Thin entry points that read the render request and scene input from JSON text at the reader's
 * position, or write them into an open byte sink, each through the record's json_record
 * description.
 */
#include "apps/desktop/records/cloud_request.h"

namespace qv {

bool deserialize_runpod_render_request(json::JsonTextReader& reader, RunpodRenderRequest& out) {
  return json::read_record_text(reader, out);
}
bool deserialize_runpod_scene_input(json::JsonTextReader& reader, RunpodSceneInput& out) {
  return json::read_record_text(reader, out);
}

Result<void> write_runpod_render_request_file(json::ByteSink& file,
                                              const RunpodRenderRequest& value) {
  return json::write_json(file, value);
}
Result<void> write_runpod_scene_input_file(json::ByteSink& file, const RunpodSceneInput& value) {
  return json::write_json(file, value);
}

}  // namespace qv
