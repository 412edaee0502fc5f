/*
 * Answers the window's page requests from the compiled asset table. serve_embedded_asset matches
 * the path with fallbacks, decodes the stored Brotli stream into memory, picks a content type from
 * the matched entry's extension, and adds the policy header with the merged script hashes to HTML
 * answers. A missing entry becomes 404 and a damaged one 500.
 */
#include "apps/desktop/shell/page_hosting.h"

#include <brotli/decode.h>

#include <vector>

#include "apps/desktop/core/fill.h"

namespace qv::shell {
namespace {

const EmbeddedAsset* exact(const AssetTable& table, std::string_view path) {
  for (const auto& entry : table.entries) {
    if (entry.path == path) return &entry;
  }
  return nullptr;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> split_tokens(std::string_view directive) {
  std::vector<std::string_view> tokens;
  size_t at = 0;
  while (at < directive.size()) {
    while (at < directive.size() && (directive[at] == ' ' || directive[at] == '\t')) ++at;
    size_t end = at;
    while (end < directive.size() && directive[end] != ' ' && directive[end] != '\t') ++end;
    if (end > at) tokens.push_back(directive.substr(at, end - at));
    at = end;
  }
  return tokens;
}

}  // namespace

const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view path) {
  const std::string requested(path);
  if (const auto* e = exact(table, requested)) return e;
  if (const auto* e = exact(table, requested + ".html")) return e;
  // For example, "/docs/" tries "/docs/", then "/docs/.html", then "/docs/index.html". Any path
  // with no match, "/" included, ends at "/index.html".
  const std::string folder = requested.ends_with('/') ? requested.substr(0, requested.size() - 1) : requested;
  if (const auto* e = exact(table, folder + "/index.html")) return e;
  return exact(table, "/index.html");
}

std::string_view content_type_for(std::string_view path) {
  struct Type {
    std::string_view extension, type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html"},       {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"},         {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},        {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},      {".ico", "image/x-icon"},     {".woff2", "font/woff2"},
      {".txt", "text/plain"},
  };
  // The suffix match follows table order and is case-sensitive, so "logo.PNG" falls through to
  // application/octet-stream.
  for (const auto& t : kTypes) {
    if (path.ends_with(t.extension)) return t.type;
  }
  return "application/octet-stream";
}

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
  // The buffer is sized from the recorded length. Any result other than success, or fewer decoded
  // bytes than recorded, is reported as a damaged file.
  std::string out(asset.size, '\0');
  size_t decoded = out.size();
  const auto result = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &decoded,
                                              reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) {
    return fail(qv::fill("the embedded page file {} is damaged", asset.path));
  }
  return out;
}

std::string policy_with_script_sources(std::string_view policy, std::span<const std::string_view> sources) {
  std::vector<std::string> directives;
  size_t at = 0;
  // The <= bound makes the loop also read the text after the last semicolon; empty pieces from
  // doubled or trailing semicolons are dropped.
  while (at <= policy.size()) {
    size_t end = policy.find(';', at);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view d = trim(policy.substr(at, end - at));
    if (!d.empty()) directives.emplace_back(d);
    at = end + 1;
  }
  // With no sources the policy is only normalised and rejoined; no script directive is added.
  if (sources.empty()) {
    std::string out;
    for (const auto& d : directives) out += (out.empty() ? "" : "; ") + d;
    return out;
  }
  std::string* script = nullptr;
  for (auto& d : directives) {
    auto tokens = split_tokens(d);
    // The loop has no break, so when several directives start with script-src, the last one
    // receives the sources.
    if (!tokens.empty() && tokens.front() == "script-src") script = &d;
  }
  // The pointer is taken either in the loop above or from this append, and nothing is added to
  // directives afterwards, so the string it points at cannot move.
  if (script == nullptr) script = &directives.emplace_back("script-src");
  auto has = [&](std::string_view source) {
    for (auto token : split_tokens(*script)) {
      if (token == source) return true;
    }
    return false;
  };
  if (!has("'self'")) *script += " 'self'";
  // has rescans the growing directive, so a source listed twice is added once. For example,
  // sources {'sha256-A', 'sha256-A'} on "script-src 'self'" add a single token.
  for (auto source : sources) {
    if (!source.empty() && !has(source)) *script += " " + std::string(source);
  }
  std::string out;
  for (const auto& d : directives) out += (out.empty() ? "" : "; ") + d;
  return out;
}

webview::Response serve_embedded_asset(const ApplicationContext& context, std::string_view path) {
  webview::Response response;
  const EmbeddedAsset* asset = context.assets != nullptr ? find_asset(*context.assets, path) : nullptr;
  if (asset == nullptr) {
    response.status = 404;
    response.content_type = "text/plain";
    response.body = "not found";
    return response;
  }
  auto body = decompress_asset(*asset);
  if (!body) {
    response.status = 500;
    response.content_type = "text/plain";
    response.body = body.error().text();
    return response;
  }
  response.body = std::move(*body);
  // The type comes from the matched entry, so a fallback to "/index.html" is served as text/html
  // and gets the policy header.
  response.content_type = std::string(content_type_for(asset->path));
  if (response.content_type == "text/html") {
    // Each HTML page gets the global script hashes plus those listed for its own matched path.
    std::vector<std::string_view> sources(context.assets->script_hashes.begin(), context.assets->script_hashes.end());
    for (const auto& page : context.assets->page_hashes) {
      if (page.path == asset->path) sources.insert(sources.end(), page.hashes.begin(), page.hashes.end());
    }
    response.headers.emplace_back("Content-Security-Policy",
                                  policy_with_script_sources(context.content_security_policy, sources));
  }
  return response;
}

}  // namespace qv::shell
