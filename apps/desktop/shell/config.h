#pragma once
// The application context: everything the window needs before it opens, fixed when the program is
// built: identity, the one window, the pages' content security policy, the embedded pages and the
// grants of the shell's own commands. Built once on the start-up thread; immutable afterwards and
// safe to read from any thread.
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/shell/assets.h"
#include "platform/webview/webview.h"

namespace qv::shell {

inline constexpr std::string_view kVersionText = "0.1.11";
inline constexpr std::string_view kPackageName = "quorvane-studio";
// The application's own origin: quorvane://localhost.
inline constexpr std::string_view kScheme = "quorvane";
inline constexpr std::string_view kHost = "localhost";
// The pages' policy before the script directive is added at serving time. The bridge here is a
// message handler of the web view, not an HTTP host, so the policy names no bridge host.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' asset: data: blob:; style-src 'self' 'unsafe-inline'; "
    "connect-src 'self' ipc:";

// The shell's own commands carry this prefix; the pages may call only the granted ones.
inline constexpr std::string_view kShellCommandPrefix = "shell:";
inline constexpr std::string_view kDialogOpen = "shell:dialog|open";
inline constexpr std::string_view kDialogSave = "shell:dialog|save";
inline constexpr std::string_view kDialogMessage = "shell:dialog|message";

struct SemanticVersion {
  unsigned major = 0, minor = 0, patch = 0;
  bool operator==(const SemanticVersion&) const = default;
};

struct PackageInfo {
  std::string name;          // the product name
  SemanticVersion version;
  std::string package_name;  // "quorvane-studio"
  std::string authors;
  std::string description;
};

// One grant of a shell command: to one window, for pages of the application's own origin only.
struct AccessGrant {
  std::string command;
  std::string window;
};

struct ApplicationContext {
  std::string product_name;
  std::string identifier;
  PackageInfo package;
  webview::WindowSpec window;
  std::string content_security_policy;
  const AssetTable* assets = nullptr;
  std::vector<AccessGrant> grants;
};

// Reads "major.minor.patch" (plain decimal numbers, no leading zeros except 0 itself).
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// The context of this program over the given page table. Throws only on a broken constant (the
// start-up thread then ends abnormally and the start-up stops).
ApplicationContext build_application_context(const AssetTable& assets);

// True when the shell command `command` is granted to `window` for a page of `origin`.
bool check_command_access(const ApplicationContext& context, std::string_view command, std::string_view window,
                          std::string_view origin);

}  // namespace qv::shell
