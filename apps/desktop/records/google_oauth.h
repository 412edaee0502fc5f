#pragma once
// The OAuth client file that the creator downloads from Google's cloud console. Read only, from
// the file's text; unknown keys are skipped. A file holding only a client of another kind reads
// with `installed` none.
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/json/json.h"

namespace qv {

struct GoogleInstalledClient {
  std::string client_id;
  std::string client_secret;

  static constexpr auto json_record() {
    using R = GoogleInstalledClient;
    namespace j = json;
    return j::record<R>("GoogleInstalledClient", j::UnknownKeys::skip,
                        j::required("client_id", &R::client_id),
                        j::required("client_secret", &R::client_secret));
  }
  bool operator==(const GoogleInstalledClient&) const = default;
};

struct GoogleOAuthClientFile {
  std::optional<GoogleInstalledClient> installed;

  static constexpr auto json_record() {
    using R = GoogleOAuthClientFile;
    namespace j = json;
    return j::record<R>("GoogleOAuthClientFile", j::UnknownKeys::skip,
                        j::optional("installed", &R::installed));
  }
  bool operator==(const GoogleOAuthClientFile&) const = default;
};

bool deserialize_google_oauth_client_file(json::JsonTextReader& reader, GoogleOAuthClientFile& out);
bool deserialize_google_installed_client(json::JsonTextReader& reader, GoogleInstalledClient& out);
// The file's content (checked to be UTF-8); white space only may follow.
json::ReadResult<GoogleOAuthClientFile> read_google_oauth_client_file_text(std::string_view text);

}  // namespace qv
