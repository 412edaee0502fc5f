#pragma once
// Serving the embedded pages to the window: path lookup with its fallbacks, Brotli decompression
// at serve time (nothing is unpacked to disk), content types, and the policy header of HTML pages.
#include <span>
#include <string>
#include <string_view>

#include "apps/desktop/core/error.h"
#include "apps/desktop/shell/assets.h"
#include "apps/desktop/shell/config.h"
#include "platform/webview/webview.h"

namespace qv::shell {

// The entry for a requested path: as requested, then + ".html", then + "/index.html", else the
// page "/index.html" itself (nullptr only when the table has no page).
const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view path);

// By extension: text/html, text/javascript, text/css, ...
std::string_view content_type_for(std::string_view path);

Result<std::string> decompress_asset(const EmbeddedAsset& asset);

// The configured policy with `sources` added to its script directive (created when missing), after
// 'self' when the directive lacks it. Directives are kept in their order and joined by "; ".
std::string policy_with_script_sources(std::string_view policy, std::span<const std::string_view> sources);

// The answer to one request of the window.
webview::Response serve_embedded_asset(const ApplicationContext& context, std::string_view path);

}  // namespace qv::shell
