/*
 * Decides which worker deployment a manifest names and checks it against the registries and the
 * download host before a Pod is rented. deployment_identity accepts only two shapes: a pinned GHCR
 * image, or the built-in base image with a first-party bundle. verify_ghcr_image and
 * verify_bootstrap_deployment then fetch an anonymous pull token and inspect the manifest by
 * digest. For the bootstrap, verify_bootstrap_deployment also downloads the bundle and compares
 * its SHA-256. libcurl's parser is used both to vet the bundle URL and to compare the address a
 * download ended at with the one requested.
 */
#include "apps/desktop/runpod/deployment.h"

#include <curl/curl.h>

#include "apps/desktop/core/crypto.h"
#include "apps/desktop/core/fill.h"
#include "apps/desktop/core/http_status.h"
#include "apps/desktop/core/text.h"
#include "apps/desktop/net/endpoints/quorvane.h"
#include "apps/desktop/net/endpoints/registries.h"
#include "apps/desktop/net/url_parts.h"
#include "apps/desktop/runpod/provider_client.h"

namespace qv::runpod {

namespace {
constexpr std::string_view kBaseImage =
    "runpod/pytorch:2.4.0-py3.11-cuda12.4.1-devel-ubuntu22.04"
    "@sha256:355c532dbb101a6ad12083beffc9aac84b29ec2ae2fb720ee10422c3769c0a20";
constexpr std::string_view kBundleSha256 = "1da9ae8a7a5b4a90b4187031b7bb4974c2304d9d8f11b12d7436196f5346498d";
// The build fails if the pinned reference is edited to another length.
static_assert(kBaseImage.size() == 128);

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Exactly 64 digits of either case, used for SHA-256 texts and digest suffixes.
bool is_hex64(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!is_hex_digit(c)) return false;
  return true;
}

bool has_white_space(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    if (is_unicode_white_space(decode_utf8_at(text, pos))) return true;
  }
  return false;
}

// A URL split by libcurl's parser; host lower-cased as a URL parser writes it.
struct ParsedUrl {
  std::string scheme, host, path;
  std::optional<std::string> port, user, password, query, fragment;
};

// CURLU_NON_SUPPORT_SCHEME lets any scheme parse, so callers check the scheme themselves. The
// handle is freed on both outcomes, and nullopt means allocation or parsing failed.
std::optional<ParsedUrl> parse_url(std::string_view text) {
  using net::url_part;
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::optional<ParsedUrl> out;
  if (curl_url_set(u, CURLUPART_URL, std::string(text).c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    ParsedUrl p;
    p.scheme = ascii_lower(url_part(u, CURLUPART_SCHEME).value_or(""));
    p.host = ascii_lower(url_part(u, CURLUPART_HOST).value_or(""));
    // A missing path reads as "/", as in a serialized URL.
    p.path = url_part(u, CURLUPART_PATH).value_or("/");
    p.port = url_part(u, CURLUPART_PORT);
    p.user = url_part(u, CURLUPART_USER);
    p.password = url_part(u, CURLUPART_PASSWORD);
    p.query = url_part(u, CURLUPART_QUERY);
    p.fragment = url_part(u, CURLUPART_FRAGMENT);
    out = std::move(p);
  }
  curl_url_cleanup(u);
  return out;
}

// The text a URL parser writes for the URL: lower-case host, the default port left out.
std::string serialize(const ParsedUrl& p) {
  // Only the https default port is dropped, so an effective URL with an explicit :443 still
  // serializes the same as one without.
  std::string out = p.scheme + "://";
  // User info is written when either part exists; a password without a user gives ":pw@".
  if (p.user || p.password) {
    out += p.user.value_or("");
    if (p.password) out += ":" + *p.password;
    out += "@";
  }
  out += p.host;
  if (p.port && !(p.scheme == "https" && *p.port == "443")) out += ":" + *p.port;
  out += p.path;
  if (p.query) out += "?" + *p.query;
  if (p.fragment) out += "#" + *p.fragment;
  return out;
}

std::string status_text(std::string_view prefix, int status) {
  return std::string(prefix) + " with HTTP status " + http_status_text(status);
}

// "token", else "access_token"; the chosen member must be a string.
std::optional<std::string> pull_token(const json::Value& answer) {
  // A non-string "token" does not fall back to "access_token"; it yields nothing.
  const json::Value* chosen = answer.find("token");
  if (chosen == nullptr) chosen = answer.find("access_token");
  if (chosen == nullptr || !chosen->is_string()) return std::nullopt;
  return chosen->as_string();
}

// The manifest answer's digest header decides; without a printable one the fetch by digest counts.
bool digest_matches(const net::Response& response, std::string_view reference) {
  // Compared case-insensitively, so an upper-case hex digest still matches.
  const std::optional<std::string> digest = response.header("docker-content-digest");
  if (!digest) return true;
  for (unsigned char c : *digest)
    if (!(c == '\t' || (c >= 0x20 && c < 0x7f))) return true;
  return ascii_iequals(*digest, reference);
}

net::Request manifest_request(std::string url, std::string_view token) {
  net::Request request = bounded_request("GET", std::move(url));
  request.headers.push_back({"Authorization", "Bearer " + std::string(token), true});
  request.headers.push_back({"Accept", std::string(kManifestAccept)});
  return request;
}
}  // namespace

std::string_view builtin_base_image() { return kBaseImage; }

std::string builtin_bundle_sha256() {
  // A test build's seam value wins over the built-in one, and either is lower-cased so URLs and
  // comparisons use one spelling.
  return ascii_lower(detail::test_bundle_sha256().value_or(std::string(kBundleSha256)));
}

std::string builtin_bundle_url() {
  // The bundle is named by its own hash: https, the download host, the path prefix, the SHA-256,
  // then ".tar.gz".
  return "https://" + std::string(net::quorvane::kDownloadHost) + std::string(kBundlePathPrefix) +
         builtin_bundle_sha256() + ".tar.gz";
}

bool is_pinned_ghcr_image(std::string_view reference) {
  // Length bounds come first. Then come the GHCR host prefix, the last "@sha256:" followed by
  // exactly 64 hex digits to the end, and no Unicode white space anywhere.
  if (reference.size() < 8 || reference.size() > 512) return false;
  const std::string prefix = std::string(net::registries::kGhcrHost) + "/";
  if (!reference.starts_with(prefix)) return false;
  const size_t at = reference.rfind("@sha256:");
  if (at == std::string_view::npos) return false;
  if (!is_hex64(reference.substr(at + 8))) return false;
  return !has_white_space(reference);
}

bool is_first_party_bundle_url(std::string_view url, std::string_view sha256) {
  // Every part is checked: https only, the download host, no port but 443, and no user or
  // password, though an empty user is allowed. There may be no query or fragment, and the path
  // must be exactly the prefix, the given SHA-256 and ".tar.gz".
  if (!is_hex64(sha256)) return false;
  const std::optional<ParsedUrl> parsed = parse_url(url);
  if (!parsed) return false;
  if (parsed->scheme != "https") return false;
  if (parsed->host != net::quorvane::kDownloadHost) return false;
  if (parsed->port && *parsed->port != "443") return false;
  if ((parsed->user && !parsed->user->empty()) || parsed->password) return false;
  if (parsed->query || parsed->fragment) return false;
  return parsed->path == std::string(kBundlePathPrefix) + std::string(sha256) + ".tar.gz";
}

Result<DeploymentIdentity> deployment_identity(const DeploymentManifest& manifest) {
  // A custom image must carry no bundle fields. For example, a custom_image manifest with a bundle
  // URL falls through to the generic rejection, since the bootstrap branch needs the exact base
  // image.
  if (manifest.mode == "custom_image" && is_pinned_ghcr_image(manifest.image_name) && !manifest.bundle_url &&
      !manifest.bundle_sha256)
    return CustomImage{manifest.image_name};
  if (manifest.mode == "bootstrap" && manifest.image_name == kBaseImage) {
    // Only the bootstrap branch gives specific texts, for a missing URL or a missing hash.
    if (!manifest.bundle_url) return fail("bootstrap deployment bundle URL is missing");
    if (!manifest.bundle_sha256) return fail("bootstrap deployment bundle SHA-256 is missing");
    if (!is_first_party_bundle_url(*manifest.bundle_url, *manifest.bundle_sha256))
      return fail("bootstrap deployment identity is invalid");
    return BootstrapSpec{*manifest.bundle_url, *manifest.bundle_sha256};
  }
  return fail("worker deployment identity is invalid");
}

Result<bool> verify_ghcr_image(std::string_view reference, const net::HttpClient& client) {
  // An unpinned reference means "not verified" rather than an error.
  if (!is_pinned_ghcr_image(reference)) return false;
  const std::string prefix = std::string(net::registries::kGhcrHost) + "/";
  if (!reference.starts_with(prefix)) return fail("worker image registry is invalid");
  const std::string_view rest = reference.substr(prefix.size());
  const size_t at = rest.find('@');
  if (at == std::string_view::npos) return fail("worker image digest is missing");
  const std::string repository(rest.substr(0, at));
  const std::string digest(rest.substr(at + 1));
  size_t start = 0;
  // Rejects an empty path segment: "org/app" passes, while "org//app", "/app" and "org/" each
  // reach a segment where end equals start.
  for (;;) {
    const size_t slash = repository.find('/', start);
    const size_t end = slash == std::string::npos ? repository.size() : slash;
    if (end == start) return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }

  const std::string host(net::registries::kGhcrHost);
  net::Request token_request = bounded_request(
      "GET", net::with_query("https://" + host + "/token", {{"service", host}, {"scope", fill("repository:{}:pull", repository)}}));
  QV_TRY(token_answer, client.send(token_request), "request anonymous GHCR pull token");
  // Missing or refused access means not retrievable, so false; any other non-2xx answer is an
  // error.
  if (token_answer.status == 401 || token_answer.status == 403 || token_answer.status == 404) return false;
  if (token_answer.status < 200 || token_answer.status > 299)
    return fail(status_text("anonymous GHCR token request failed", token_answer.status));
  Result<std::string> body = read_runpod_body(token_answer);
  if (!body) return fail(std::move(body.error()));
  auto parsed = json::read_from_json_text<json::Value>(*body);
  if (!parsed) return fail(json::to_error(parsed.error()).context("parse anonymous GHCR pull token"));
  const std::optional<std::string> token = pull_token(*parsed);
  if (!token) return fail("anonymous GHCR response did not contain a pull token");

  QV_TRY(manifest, client.send(manifest_request(fill("https://{}/v2/{}/manifests/{}", host, repository, digest), *token)),
         "inspect anonymous GHCR worker manifest");
  if (manifest.status == 401 || manifest.status == 403 || manifest.status == 404) return false;
  if (manifest.status < 200 || manifest.status > 299)
    return fail(status_text("anonymous GHCR manifest inspection failed", manifest.status));
  // The manifest is fetched by digest, and the header check also refuses an answer that names
  // another digest.
  return digest_matches(manifest, digest);
}

Result<bool> verify_bootstrap_deployment(const BootstrapSpec& wanted, const net::HttpClient& client) {
  if (!is_first_party_bundle_url(wanted.bundle_url, wanted.bundle_sha256)) return false;
  const std::string_view base = builtin_base_image();
  const size_t at = base.find('@');
  if (at == std::string_view::npos) return fail("bootstrap base image digest is missing");
  const std::string digest(base.substr(at + 1));

  net::Request token_request = bounded_request(
      "GET", net::with_query(std::string(net::registries::kDockerHubTokenUrl),
                             {{"service", std::string(net::registries::kDockerHubService)},
                              {"scope", "repository:runpod/pytorch:pull"}}));
  QV_TRY(token_answer, client.send(token_request), "request anonymous Docker Hub pull token");
  // Unlike the GHCR check, any non-2xx answer here means "not verified", not an error.
  if (token_answer.status < 200 || token_answer.status > 299) return false;
  Result<std::string> body = read_runpod_body(token_answer);
  if (!body) return fail(std::move(body.error()));
  auto parsed = json::read_from_json_text<json::Value>(*body);
  if (!parsed) return fail(json::to_error(parsed.error()).context("parse anonymous Docker Hub pull token"));
  const std::optional<std::string> token = pull_token(*parsed);
  if (!token) return fail("anonymous Docker Hub response did not contain a pull token");

  QV_TRY(manifest,
         client.send(manifest_request(
             std::string(net::registries::kDockerHubRegistryBase) + "/v2/runpod/pytorch/manifests/" + digest, *token)),
         "inspect anonymous Docker Hub bootstrap base manifest");
  if (manifest.status < 200 || manifest.status > 299) return false;
  if (!digest_matches(manifest, digest)) return false;

  // The bundle is read at most to its limit + 1 bytes, declared length or not.
  net::Request bundle_request;
  bundle_request.url = wanted.bundle_url;
  bundle_request.headers.push_back({"Accept", "application/gzip"});
  bundle_request.max_body = kMaxBundleBytes;
  QV_TRY(bundle, client.send(bundle_request), "download public worker bundle for preflight");
  if (bundle.status < 200 || bundle.status > 299) return false;
  // The URL the download ended at, after any redirects, must parse, stay https on the download
  // host and serialize back to exactly the wanted URL. When there is no effective URL, the wanted
  // one is checked instead.
  const std::optional<ParsedUrl> final_url = parse_url(bundle.effective_url.empty() ? wanted.bundle_url : bundle.effective_url);
  if (!final_url || final_url->scheme != "https" || final_url->host != net::quorvane::kDownloadHost ||
      serialize(*final_url) != wanted.bundle_url)
    return false;
  // A declared length outside 1 to kMaxBundleBytes refuses before the body is looked at. After
  // that, an over-limit flag, an empty body or an oversized body each refuse too.
  if (bundle.content_length && (*bundle.content_length < 1 || *bundle.content_length > kMaxBundleBytes)) return false;
  if (bundle.body_over_limit || bundle.body.empty() || bundle.body.size() > kMaxBundleBytes) return false;
  // The hash is compared case-insensitively, since the wanted hash may be upper-case.
  return ascii_iequals(sha256_hex(bundle.body), wanted.bundle_sha256);
}

}  // namespace qv::runpod
