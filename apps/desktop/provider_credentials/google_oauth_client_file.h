#pragma once
// The reader of a Google OAuth client file as downloaded from Google Cloud. Only the installed
// (Desktop-app) client is taken; other keys at either level are skipped.
#include <string>
#include <string_view>

#include "apps/desktop/core/error.h"

namespace qv::credentials {

struct GoogleInstalledClient {
  std::string client_id;      // exactly as the file holds it
  std::string client_secret;  // exactly as the file holds it
};

// "Google OAuth file is not valid JSON" when the text does not read as a client file (syntax, a
// wrong type, a missing or repeated key, trailing characters); "Choose OAuth credentials created
// as a Desktop app" when `installed` is absent or null.
Result<GoogleInstalledClient> parse_google_oauth_client_file(std::string_view text);

}  // namespace qv::credentials
