/*
 * Reads a Google OAuth client file into the installed client's id and secret, with one
 * JsonTextReader as the cursor that each helper moves forward in turn. read_client_file walks the
 * outer value and hands the value of `installed` to read_optional_installed, which turns null into
 * none or calls read_installed_client. At both levels an object may list keys in any order, skips
 * unknown keys and fails on a repeated known key, and an array is read by position.
 */
#include "apps/desktop/provider_credentials/google_oauth_client_file.h"

#include <optional>

#include "apps/desktop/json/reader.h"

namespace qv::credentials {
namespace {

using json::JsonTextReader;
using Step = JsonTextReader::Step;

// GoogleInstalledClient: {"client_id": text, "client_secret": text, ...} or [client_id, client_secret].
bool read_installed_client(JsonTextReader& r, GoogleInstalledClient& out) {
  const int next = r.peek();
  if (next == '[') {
    if (!r.enter()) return false;
    bool first = true;
    for (std::string* field : {&out.client_id, &out.client_secret}) {
      const Step step = r.next_element(first);
      if (step == Step::failed) return false;
      // Fewer than two elements, as in ["id"], fail here; only two are read, so a third is left
      // for finish_array_form.
      if (step == Step::end) return r.fail_record(']', "invalid length");
      if (!r.read_text(*field)) return false;
    }
    return r.finish_array_form();
  }
  if (next != '{') return r.fail_invalid_type("struct GoogleInstalledClient");
  if (!r.enter()) return false;
  bool first = true;
  bool have_id = false;
  bool have_secret = false;
  for (;;) {
    std::string_view key;
    const Step step = r.next_key(first, key);
    if (step == Step::failed) return false;
    if (step == Step::end) break;
    bool* seen = key == "client_id" ? &have_id : key == "client_secret" ? &have_secret : nullptr;
    // For an unknown key `field` still points at client_secret, but `seen` is null, so the value
    // is skipped and never written.
    std::string* field = key == "client_id" ? &out.client_id : &out.client_secret;
    // A repeat is caught at the key, before its value: in {"client_id":"a","client_id":"b",...}
    // the second client_id fails.
    if (seen != nullptr && *seen) return r.fail_here("duplicate field");
    if (!r.read_colon()) return false;
    if (seen == nullptr) {
      if (!r.skip_value()) return false;
      continue;
    }
    *seen = true;
    if (!r.read_text(*field)) return false;
  }
  // The object form needs both keys, so {"client_id":"..."} alone fails here.
  if (!have_id || !have_secret) return r.fail_record('}', "missing field");
  r.close('}');
  return true;
}

// `installed`: null gives none.
bool read_optional_installed(JsonTextReader& r, std::optional<GoogleInstalledClient>& out) {
  bool is_null = false;
  if (!r.read_null_or_not(is_null)) return false;
  if (is_null) {
    out.reset();
    return true;
  }
  GoogleInstalledClient client;
  // The client is filled in a local and moved in only after a full read, so a failed read leaves
  // `out` as it was.
  if (!read_installed_client(r, client)) return false;
  out = std::move(client);
  return true;
}

// GoogleOAuthClientFile: {"installed": ..., ...} or [installed].
bool read_client_file(JsonTextReader& r, std::optional<GoogleInstalledClient>& installed) {
  const int next = r.peek();
  if (next == '[') {
    if (!r.enter()) return false;
    bool first = true;
    const Step step = r.next_element(first);
    if (step == Step::failed) return false;
    // [] fails here, while [null] reads as no installed client.
    if (step == Step::end) return r.fail_record(']', "invalid length");
    if (!read_optional_installed(r, installed)) return false;
    return r.finish_array_form();
  }
  if (next != '{') return r.fail_invalid_type("struct GoogleOAuthClientFile");
  if (!r.enter()) return false;
  bool first = true;
  bool seen = false;
  for (;;) {
    std::string_view key;
    const Step step = r.next_key(first, key);
    if (step == Step::failed) return false;
    if (step == Step::end) break;
    const bool is_installed = key == "installed";
    // A second `installed` key fails even when both values are null.
    if (is_installed && seen) return r.fail_here("duplicate field");
    if (!r.read_colon()) return false;
    if (!is_installed) {
      if (!r.skip_value()) return false;
      continue;
    }
    seen = true;
    if (!read_optional_installed(r, installed)) return false;
  }
  // A missing `installed` key is no error at this level; `installed` stays empty and the caller
  // chooses the message.
  r.close('}');
  return true;
}

}  // namespace

Result<GoogleInstalledClient> parse_google_oauth_client_file(std::string_view text) {
  JsonTextReader reader(text);
  std::optional<GoogleInstalledClient> installed;
  // finish refuses anything after the outer value, so a valid file followed by " x" gives the same
  // message as broken syntax.
  if (!read_client_file(reader, installed) || !reader.finish()) return fail("Google OAuth file is not valid JSON");
  if (!installed) return fail("Choose OAuth credentials created as a Desktop app");
  return std::move(*installed);
}

}  // namespace qv::credentials
