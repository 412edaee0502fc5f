/*
 * Reads the image generation reply, from a positioned reader or from the whole body, into records
 * that skip unknown keys.
 */
#include "apps/desktop/records/openai_image.h"

namespace qv {

bool deserialize_openai_image_response(json::JsonTextReader& reader, OpenAIImageResponse& out) {
  return json::read_record_text(reader, out);
}
bool deserialize_openai_image_data(json::JsonTextReader& reader, OpenAIImageData& out) {
  return json::read_record_text(reader, out);
}
json::ReadResult<OpenAIImageResponse> read_openai_image_response_body(std::string_view body) {
  // The body bytes carry no encoding promise, hence unknown_bytes.
  return json::read_from_json_text<OpenAIImageResponse>(body, json::InputEncoding::unknown_bytes);
}

}  // namespace qv
