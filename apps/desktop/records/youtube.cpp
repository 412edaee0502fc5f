/*
 * Out-of-line readers, and the one writer, for the YouTube and Google OAuth records. Each
 * deserialize_ function hands its record to the generic reader, which walks the record's
 * json_record key list. Each read_ function parses one whole text into a ReadResult.
 * write_token_record produces the text that read_token_record_text later reads back from the
 * vault.
 */
#include "apps/desktop/records/youtube.h"

namespace qv {

bool deserialize_token_response(json::JsonTextReader& reader, TokenResponse& out) {
  return json::read_record_text(reader, out);
}
bool deserialize_channel_snippet(json::JsonTextReader& reader, ChannelSnippet& out) {
  return json::read_record_text(reader, out);
}
bool deserialize_channel_item(json::JsonTextReader& reader, ChannelItem& out) {
  return json::read_record_text(reader, out);
}
bool deserialize_channels_response(json::JsonTextReader& reader, ChannelsResponse& out) {
  return json::read_record_text(reader, out);
}
bool deserialize_upload_response(json::JsonTextReader& reader, UploadResponse& out) {
  return json::read_record_text(reader, out);
}
bool deserialize_token_record(json::JsonTextReader& reader, TokenRecord& out) {
  return json::read_record_text(reader, out);
}

json::ReadResult<TokenResponse> read_token_response_body(std::string_view body) {
  return json::read_from_json_text<TokenResponse>(body, json::InputEncoding::unknown_bytes);
}
json::ReadResult<ChannelsResponse> read_channels_response_body(std::string_view body) {
  return json::read_from_json_text<ChannelsResponse>(body, json::InputEncoding::unknown_bytes);
}
json::ReadResult<UploadResponse> read_upload_response_body(std::string_view body) {
  return json::read_from_json_text<UploadResponse>(body, json::InputEncoding::unknown_bytes);
}
json::ReadResult<TokenRecord> read_token_record_text(std::string_view text) {
  // The vault text is read the same way as the HTTP bodies, as bytes of unknown encoding that the
  // reader checks before parsing.
  return json::read_from_json_text<TokenRecord>(text, json::InputEncoding::unknown_bytes);
}

std::string write_token_record(const TokenRecord& value) {
  // The record is appended to a fresh string, so the result holds only this record's JSON text.
  std::string out;
  (void)json::append_json(out, value);  // texts and an integer only: cannot fail
  return out;
}

}  // namespace qv
