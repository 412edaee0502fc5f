/*
 * Imports credentials from files into the vault. The Google OAuth import checks the path, file
 * type, size and name, reads the bytes under a cap, checks UTF-8, parses the client and only then
 * saves it. The Runpod import finds its path from XDG_CONFIG_HOME, HOME or the password database.
 * It reads that file under a cap and takes RUNPOD_API_KEY through find_env_file_value before
 * saving it.
 */
#include "apps/desktop/provider_credentials/credential_imports.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include "apps/desktop/core/files.h"
#include "apps/desktop/core/fill.h"
#include "apps/desktop/core/text.h"
#include "apps/desktop/provider_credentials/google_oauth_client_file.h"
#include "apps/desktop/provider_credentials/provider_keys.h"
#include "apps/desktop/provider_credentials/youtube_client.h"

namespace qv::credentials {
namespace {

constexpr std::string_view kNotRegularJsonFile = "Google OAuth file must be a regular JSON file under 1 MB";
constexpr std::string_view kNotAJsonName = "Choose the client JSON downloaded from Google Cloud";
constexpr std::string_view kCanonicalUnreadable = "Could not read the canonical Runpod credential file";

// The text after the last full stop of the file name; none without one, or when the only full stop
// opens the name (".json").
std::optional<std::string> file_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string_view strip_quotes(std::string_view value) {
  // Any run of quote characters is dropped at each end, matched or not: "'abc" gives abc.
  auto is_quote = [](char c) { return c == '"' || c == '\''; };
  while (!value.empty() && is_quote(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_quote(value.back())) value.remove_suffix(1);
  return value;
}

std::optional<std::filesystem::path> home_folder() {
  // HOME counts only when it is an absolute path. Otherwise the password entry for the real user
  // id is used, and its home field must also be absolute.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return std::filesystem::path(home);
  // 16 KiB holds the entry's strings. If getpwuid_r fails or finds no entry, the result is none.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

}  // namespace

Result<void> import_youtube_oauth_json(vault::Vault& vault, const std::filesystem::path& path) {
  // A NUL inside the text would silently name a shorter path.
  if (path.native().find('\0') != std::string::npos) {
    return fail(fill("Could not inspect Google OAuth file: {}", errno_text(EINVAL)));
  }
  struct stat st {};
  // lstat inspects a link itself, so a link is then refused as not a regular file.
  if (::lstat(path.c_str(), &st) != 0) {
    return fail(fill("Could not inspect Google OAuth file: {}", errno_text(errno)));
  }
  // Links, folders and anything else that is not a plain file (a FIFO would block the read).
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kGoogleOAuthFileLimit) {
    return fail(std::string(kNotRegularJsonFile));
  }
  const auto extension = file_extension(path);
  // The comparison ignores case: client.JSON passes, while client.jsonx and client.js do not.
  if (!extension || extension->size() != 4 || !ascii_iequals(*extension, "json")) {
    return fail(std::string(kNotAJsonName));
  }
  auto read = read_file_capped(path, kGoogleOAuthFileLimit);
  // Only the read error's outermost message is kept.
  if (!read) return fail(fill("Could not read Google OAuth file: {}", read.error().outermost()));
  // The file grew past the limit after it was inspected.
  if (read->too_large) return fail(std::string(kNotRegularJsonFile));
  if (!is_valid_utf8(read->bytes)) {
    return fail("Could not read Google OAuth file: stream did not contain valid UTF-8");
  }
  auto client = parse_google_oauth_client_file(read->bytes);
  // Parse errors are returned unchanged.
  if (!client) return std::unexpected(std::move(client.error()));
  return save_youtube_oauth_client(vault, std::move(client->client_id), std::move(client->client_secret));
}

Result<std::filesystem::path> canonical_runpod_credential_path() {
  // A relative XDG_CONFIG_HOME is ignored and the home folder is used instead.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
    return std::filesystem::path(config) / "quorvane" / "runpod.env";
  }
  auto home = home_folder();
  // This text never reaches the caller of the one-argument import, which replaces it with
  // kCanonicalUnreadable.
  if (!home) return fail("the home folder is not known");
  return *home / ".config" / "quorvane" / "runpod.env";
}

Result<void> import_canonical_runpod_api_key(vault::Vault& vault, const std::filesystem::path& path) {
  // Only a plain file (a link to one is fine) is read; a FIFO or device would block or run on.
  struct stat st {};
  // stat follows links. A failed stat and a file that is not regular both give the same message.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(std::string(kCanonicalUnreadable));
  auto read = read_file_capped(path, kCanonicalCredentialFileLimit);
  // Read failures, oversized files and invalid UTF-8 also share that one message.
  if (!read || read->too_large || !is_valid_utf8(read->bytes)) return fail(std::string(kCanonicalUnreadable));
  auto value = find_env_file_value(read->bytes, "RUNPOD_API_KEY");
  if (!value) return fail("RUNPOD_API_KEY was not found in the canonical credential file");
  return save_runpod_api_key(vault, std::move(*value));
}

Result<void> import_canonical_runpod_api_key(vault::Vault& vault) {
  auto path = canonical_runpod_credential_path();
  if (!path) return fail(std::string(kCanonicalUnreadable));
  return import_canonical_runpod_api_key(vault, *path);
}

std::optional<std::string> find_env_file_value(std::string_view text, std::string_view name) {
  size_t start = 0;
  while (start < text.size()) {
    // Lines are split on line feeds, and a carriage return just before one is dropped, so CRLF
    // files parse the same.
    size_t end = text.find('\n', start);
    std::string_view line;
    if (end == std::string_view::npos) {
      line = text.substr(start);
      start = text.size();
    } else {
      line = text.substr(start, end - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      start = end + 1;
    }
    line = trim_unicode(line);
    // Only the exact lowercase prefix followed by one space is removed.
    if (line.starts_with("export ")) line.remove_prefix(7);
    // The first = splits key from value, so a value may itself contain =: KEY=a=b gives a=b.
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    if (trim_unicode(line.substr(0, equals)) != name) continue;
    const std::string_view value = strip_quotes(trim_unicode(line.substr(equals + 1)));
    // An empty value is skipped, so a later line for the same name can still supply one. Example:
    // export RUNPOD_API_KEY="abc" gives abc.
    if (!value.empty()) return std::string(value);
  }
  return std::nullopt;
}

}  // namespace qv::credentials
