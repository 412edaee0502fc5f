/*
 * Reads the OAuth client file and its installed client either from a reader already positioned in
 * JSON text or from the whole file text.
 */
#include "apps/desktop/records/google_oauth.h"

namespace qv {

bool deserialize_google_oauth_client_file(json::JsonTextReader& reader,
                                          GoogleOAuthClientFile& out) {
  return json::read_record_text(reader, out);
}
bool deserialize_google_installed_client(json::JsonTextReader& reader,
                                         GoogleInstalledClient& out) {
  return json::read_record_text(reader, out);
}
json::ReadResult<GoogleOAuthClientFile> read_google_oauth_client_file_text(std::string_view text) {
  // The text comes in as raw bytes, so it is read as unknown_bytes, which has its encoding checked
  // before parsing.
  return json::read_from_json_text<GoogleOAuthClientFile>(text, json::InputEncoding::unknown_bytes);
}

}  // namespace qv
