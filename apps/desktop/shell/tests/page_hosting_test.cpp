/*
 * Tests the hosting of the built pages: how a request path picks an embedded asset, which content
 * type and policy header a response gets, decompression at serve time, and the application's
 * window description and command grants. A Fixture compresses four small bodies with Brotli into
 * an AssetTable, so the lookup rules can be checked on known paths. The later tests run against
 * embedded_assets(), the table compiled into the build. Policy headers are checked by recomputing
 * script hashes with hash_source.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <regex>

#include "apps/desktop/core/base64.h"
#include "apps/desktop/core/crypto.h"
#include "apps/desktop/shell/page_hosting.h"

namespace qv::shell {
namespace {

// Returns the value of the first header named exactly name, or an empty string when none matches,
// so a missing header compares as empty.
std::string header(const webview::Response& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return {};
}

// Builds a policy source token from the SHA-256 of the bytes: "'sha256-", then the base64 digest,
// then a closing quote, the form that script-src lists.
std::string hash_source(std::string_view bytes) {
  Sha256 sha;
  sha.update(bytes);
  auto digest = sha.digest();
  return "'sha256-" + base64_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())) + "'";
}

// A small table of real Brotli streams, for the lookup rules the built pages do not exercise.
struct Fixture {
  std::vector<std::string> paths = {"/index.html", "/about.html", "/docs/index.html", "/assets/app.js"};
  std::vector<std::string> bodies = {"<p>page</p>", "<p>about</p>", "<p>docs</p>", "console.log(1)"};
  std::vector<std::vector<unsigned char>> packed;
  std::vector<EmbeddedAsset> entries;
  std::vector<std::string_view> hashes = {"'sha256-abc='"};
  AssetTable table;

  Fixture() {
    for (const auto& body : bodies) {
      // Sizes the buffer for the worst case of this input. BrotliEncoderCompress then writes the
      // real length back into size, and the resize below keeps only that many bytes. Compression
      // uses quality 5 and the default window.
      size_t size = BrotliEncoderMaxCompressedSize(body.size());
      std::vector<unsigned char> out(size);
      EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, body.size(),
                                        reinterpret_cast<const uint8_t*>(body.data()), &size, out.data()));
      out.resize(size);
      packed.push_back(std::move(out));
    }
    // Each entry takes the path, its compressed stream and the uncompressed byte count, for
    // example 11 for "<p>page</p>".
    for (size_t i = 0; i < paths.size(); ++i) entries.push_back({paths[i], packed[i], bodies[i].size()});
    // The one placeholder hash given here is the one that later appears in the page's policy
    // header.
    table = AssetTable{entries, hashes, {}};
  }
};

// A bare directory such as /docs or /docs/ maps to its index.html, and an extensionless /about
// gains .html. Any path with no match, including an empty path or a missing asset, falls back to
// /index.html, so every case yields an asset.
TEST(PageLookup, TriesThePathThenHtmlThenIndexThenFallsBackToThePage) {
  Fixture f;
  struct Case {
    const char* requested;
    const char* served;
  };
  const Case cases[] = {
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/about", "/about.html"},
      {"/about.html", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/assets/app.js", "/assets/app.js"},
      {"/assets/missing.js", "/index.html"},
      {"/library/series/42", "/index.html"},
      {"", "/index.html"},
  };
  for (const auto& c : cases) {
    const EmbeddedAsset* asset = find_asset(f.table, c.requested);
    ASSERT_NE(asset, nullptr) << c.requested;
    EXPECT_EQ(asset->path, c.served) << c.requested;
  }
}

// Hashed build names such as index-C7ytvCyy.js still get their type from the extension. An unknown
// extension gets the generic binary type.
TEST(PageLookup, ContentTypesFollowTheExtension) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html");
  EXPECT_EQ(content_type_for("/assets/index-C7ytvCyy.js"), "text/javascript");
  EXPECT_EQ(content_type_for("/assets/index-B_UElcs6.css"), "text/css");
  EXPECT_EQ(content_type_for("/favicon.ico"), "image/x-icon");
  EXPECT_EQ(content_type_for("/blob.bin"), "application/octet-stream");
}

TEST(PagePolicy, AddsTheScriptDirectiveWithSelfAndTheHashes) {
  const std::string_view hash[] = {"'sha256-Zm9v'"};
  EXPECT_EQ(policy_with_script_sources(kContentSecurityPolicy, hash),
            "default-src 'self'; img-src 'self' asset: data: blob:; style-src 'self' 'unsafe-inline'; "
            "connect-src 'self' ipc:; script-src 'self' 'sha256-Zm9v'");
  // An existing directive is extended in place, 'self' added only when missing, nothing twice.
  EXPECT_EQ(policy_with_script_sources("script-src 'self' 'sha256-Zm9v';default-src 'none'", hash),
            "script-src 'self' 'sha256-Zm9v'; default-src 'none'");
  // A directive that lacks 'self' keeps its own sources in order and gains 'self' and then the
  // hash at its end.
  EXPECT_EQ(policy_with_script_sources("default-src 'none'; script-src https://cdn.example", hash),
            "default-src 'none'; script-src https://cdn.example 'self' 'sha256-Zm9v'");
  // With no hashes the policy comes back unchanged, and no empty script-src is appended.
  EXPECT_EQ(policy_with_script_sources(kContentSecurityPolicy, {}), kContentSecurityPolicy);
}

TEST(PageServing, DecompressesAtServeTimeAndRefusesADamagedEntry) {
  Fixture f;
  ApplicationContext context = build_application_context(f.table);
  // /about resolves to /about.html and its body comes back decompressed. The header is the base
  // policy plus the fixture's one hash.
  auto page = serve_embedded_asset(context, "/about");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<p>about</p>");
  EXPECT_EQ(header(page, "Content-Security-Policy"), std::string(kContentSecurityPolicy) + "; script-src 'self' 'sha256-abc='");
  auto script = serve_embedded_asset(context, "/assets/app.js");
  EXPECT_EQ(script.body, "console.log(1)");
  EXPECT_EQ(script.content_type, "text/javascript");
  // The script response carries no headers, so here the policy header travels only with the page.
  EXPECT_TRUE(script.headers.empty());

  // The compressed stream is cut in half after the context is built, and the change still reaches
  // serving. The truncated stream becomes a 500 whose body names the path, rather than a partial
  // body.
  f.packed[1].resize(f.packed[1].size() / 2);
  f.entries[1].brotli = f.packed[1];
  auto damaged = serve_embedded_asset(context, "/about.html");
  EXPECT_EQ(damaged.status, 500);
  EXPECT_EQ(damaged.body, "the embedded page file /about.html is damaged");
}

// The page compiled into this build: its policy carries the hash of the script it loads, and the
// page is the plain document (no inline script, one module script, one style sheet, #root).
TEST(EmbeddedPages, ThePolicyHashMatchesTheServedScript) {
  ApplicationContext context = build_application_context(embedded_assets());
  ASSERT_EQ(embedded_assets().entries.size(), 3u);
  ASSERT_EQ(embedded_assets().script_hashes.size(), 1u);

  auto root = serve_embedded_asset(context, "/");
  ASSERT_EQ(root.status, 200);
  EXPECT_EQ(root.content_type, "text/html");
  std::smatch script_tag, style_tag;
  // The captured group is the hashed script path, which is requested below so its real bytes can
  // be hashed.
  ASSERT_TRUE(std::regex_search(root.body, script_tag,
                                std::regex(R"re(<script type="module" crossorigin src="(/assets/index-[^"]+\.js)"></script>)re")));
  ASSERT_TRUE(std::regex_search(root.body, style_tag,
                                std::regex(R"re(<link rel="stylesheet" crossorigin href="(/assets/index-[^"]+\.css)">)re")));
  EXPECT_NE(root.body.find(R"(<html lang="en">)"), std::string::npos);
  EXPECT_NE(root.body.find(R"(<div id="root"></div>)"), std::string::npos);
  EXPECT_NE(root.body.find("<title>Quorvane Studio</title>"), std::string::npos);
  EXPECT_NE(root.body.find(R"(<meta name="theme-color" content="#171811" />)"), std::string::npos);
  const std::regex scripts("<script");
  // Exactly one "<script" occurrence means the page has no inline script that the policy would
  // have to allow.
  EXPECT_EQ(std::distance(std::sregex_iterator(root.body.begin(), root.body.end(), scripts), std::sregex_iterator()), 1);
  EXPECT_EQ(root.body.find("<style"), std::string::npos);

  auto script = serve_embedded_asset(context, script_tag[1].str());
  EXPECT_EQ(script.content_type, "text/javascript");
  const std::string hash = hash_source(script.body);
  // The token is 53 characters long: 8 for the opening "'sha256-", 44 for the base64 of a 32-byte
  // digest and 1 for the closing quote.
  EXPECT_EQ(hash.size(), 53u);
  EXPECT_EQ(header(root, "Content-Security-Policy"),
            "default-src 'self'; img-src 'self' asset: data: blob:; style-src 'self' 'unsafe-inline'; "
            "connect-src 'self' ipc:; script-src 'self' " + hash);
  EXPECT_EQ(serve_embedded_asset(context, style_tag[1].str()).content_type, "text/css");
  // An unknown page path returns the root document itself.
  EXPECT_EQ(serve_embedded_asset(context, "/no/such/page").body, root.body);
}

TEST(ApplicationConfiguration, DescribesTheOneWindowAndGrantsOnlyTheDialogs) {
  ApplicationContext context = build_application_context(embedded_assets());
  EXPECT_EQ(context.product_name, "Quorvane Studio");
  EXPECT_EQ(context.package.version, (SemanticVersion{0, 1, 11}));
  EXPECT_EQ(context.package.package_name, "quorvane-studio");
  EXPECT_EQ(context.window.label, "main");
  EXPECT_EQ(context.window.title, "Quorvane Studio");
  EXPECT_EQ(context.window.page, "index.html");
  EXPECT_EQ(std::pair(context.window.width, context.window.height), std::pair(1440, 900));
  EXPECT_EQ(std::pair(context.window.min_width, context.window.min_height), std::pair(960, 650));

  const std::string origin = "quorvane://localhost";
  // Each dialog command is granted only to window main from the custom-scheme origin. Another
  // window or an http origin is refused, and a shell command outside the grants is refused even
  // for main.
  for (auto command : {kDialogOpen, kDialogSave, kDialogMessage}) {
    EXPECT_TRUE(check_command_access(context, command, "main", origin)) << command;
    EXPECT_FALSE(check_command_access(context, command, "other", origin)) << command;
    EXPECT_FALSE(check_command_access(context, command, "main", "http://localhost")) << command;
  }
  EXPECT_FALSE(check_command_access(context, "shell:window|set_title", "main", origin));
}

TEST(ApplicationConfiguration, ReadsSemanticVersions) {
  EXPECT_EQ(parse_semantic_version("0.1.11"), (SemanticVersion{0, 1, 11}));
  EXPECT_EQ(parse_semantic_version("10.0.2"), (SemanticVersion{10, 0, 2}));
  // The rejected forms cover too few and too many parts, a leading zero, a non-digit, an empty
  // part, a sign and trailing whitespace.
  for (const char* bad : {"", "0.1", "0.1.11.2", "01.1.1", "0.1.x", "0..1", "-1.0.0", "0.1.11 "}) {
    EXPECT_FALSE(parse_semantic_version(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace qv::shell
