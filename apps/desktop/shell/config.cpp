/*
 * Turns the build-time constants into the application context and answers whether a page may call
 * a shell command. build_application_context parses the version text first and throws when it is
 * malformed, so a broken constant stops start-up before any window exists. check_command_access
 * later reads only the grants and the fixed origin from that context.
 */
#include "apps/desktop/shell/config.h"

#include <charconv>
#include <stdexcept>

#include "apps/desktop/core/app_paths.h"

namespace qv::shell {

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  unsigned parts[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    const size_t dot = i < 2 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view part = text.substr(0, dot);
    // Refuses an empty part and a leading zero such as "01", but keeps a lone "0".
    if (part.empty() || (part.size() > 1 && part.front() == '0')) return std::nullopt;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), parts[i]);
    if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    text.remove_prefix(i < 2 ? dot + 1 : dot);
  }
  return SemanticVersion{parts[0], parts[1], parts[2]};
}

ApplicationContext build_application_context(const AssetTable& assets) {
  auto version = parse_semantic_version(kVersionText);
  if (!version) throw std::runtime_error("the version text is not a semantic version");

  ApplicationContext context;
  context.product_name = std::string(kProductName);
  context.identifier = std::string(kAppIdentifier);
  context.package = PackageInfo{std::string(kProductName), *version, std::string(kPackageName), "", ""};
  context.window = webview::WindowSpec{
      .label = "main",
      .title = std::string(kProductName),
      .page = "index.html",
      .width = 1440,
      .height = 900,
      .min_width = 960,
      .min_height = 650,
      .resizable = true,
  };
  context.content_security_policy = std::string(kContentSecurityPolicy);
  context.assets = &assets;
  // The pages use only the dialog service; nothing that changes a window or a web view is granted.
  for (std::string_view command : {kDialogMessage, kDialogOpen, kDialogSave}) {
    context.grants.push_back({std::string(command), "main"});
  }
  return context;
}

bool check_command_access(const ApplicationContext& context, std::string_view command, std::string_view window,
                          std::string_view origin) {
  // The origin is compared before the grants, so a page of any other origin is refused even for a
  // granted command and window.
  if (origin != webview::app_origin(kScheme, kHost)) return false;
  for (const auto& grant : context.grants) {
    if (grant.command == command && grant.window == window) return true;
  }
  return false;
}

}  // namespace qv::shell
