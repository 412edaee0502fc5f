/*
 * Checks the deployment rules of the RunPod worker: which GHCR references count as digest-pinned
 * images, which URLs count as first-party bundle URLs for a given SHA-256, and how a deployment
 * manifest resolves to a custom-image identity, a bootstrap identity or an error. The registry
 * tests run against FakeCloud. verify_ghcr_image is expected to fetch an anonymous pull token
 * first and then the image manifest with it. verify_bootstrap_deployment is expected to check the
 * base image in the same way, then download the bundle and test its size and digest.
 */
#include "apps/desktop/runpod/deployment.h"

#include <gtest/gtest.h>

#include "apps/desktop/core/crypto.h"
#include "apps/desktop/runpod/provider_client.h"
#include "apps/desktop/runpod/tests/fixtures.h"

namespace qv::runpod {
namespace {

using testkit::RecordedRequest;
using testkit::ScriptedAnswer;

// A well-formed 64-character lowercase hex digest (32 'a' then 32 '0') used as the bundle SHA-256
// throughout; kUrl is the first-party bundle URL named by it.
const std::string kSha = std::string(32, 'a') + std::string(32, '0');
const std::string kUrl = "https://downloads.quorvane.studio/downloads/quorvane/runpod-render/" + kSha + ".tar.gz";

TEST(RunpodPinnedImage, Rule) {
  const std::string digest = "@sha256:" + std::string(64, 'a');
  const std::string base = "ghcr.io/quorvane/worker";
  EXPECT_TRUE(is_pinned_ghcr_image(base + digest));
  // Pads the repository with 'r' so the whole reference is exactly 512 characters: 8 for the
  // registry prefix plus 72 for the digest suffix leaves 432 padding characters.
  const std::string at512 = "ghcr.io/" + std::string(512 - 8 - digest.size(), 'r') + digest;
  ASSERT_EQ(at512.size(), 512u);
  EXPECT_TRUE(is_pinned_ghcr_image(at512));
  // One extra 'r' makes the reference 513 characters long, so 512 is the largest accepted length.
  EXPECT_FALSE(is_pinned_ghcr_image("ghcr.io/r" + at512.substr(8)));
  EXPECT_FALSE(is_pinned_ghcr_image("ghcr.io/quorvane/wor ker" + digest));
  // A digest of 63 hex characters, another registry and a tag without a digest are each refused.
  EXPECT_FALSE(is_pinned_ghcr_image(base + "@sha256:" + std::string(63, 'a')));
  EXPECT_FALSE(is_pinned_ghcr_image("docker.io/quorvane/worker" + digest));
  EXPECT_FALSE(is_pinned_ghcr_image(base + ":latest"));
}

TEST(RunpodBundleUrl, Rule) {
  std::string upper = kSha;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  const std::string path = "/downloads/quorvane/runpod-render/";
  // Each case is URL, expected SHA and verdict. The file name must equal the SHA exactly, so an
  // uppercase name matches only an uppercase SHA. An explicit :443 is accepted, but any other
  // port, plain http, a query, a fragment, user info, a longer host, another directory and a
  // shorter SHA are all refused.
  const std::tuple<std::string, std::string, bool> cases[] = {
      {kUrl, kSha, true},
      {"https://downloads.quorvane.studio" + path + upper + ".tar.gz", upper, true},
      {"https://downloads.quorvane.studio" + path + upper + ".tar.gz", kSha, false},
      {"https://downloads.quorvane.studio:443" + path + kSha + ".tar.gz", kSha, true},
      {"https://downloads.quorvane.studio:8443" + path + kSha + ".tar.gz", kSha, false},
      {"http://downloads.quorvane.studio" + path + kSha + ".tar.gz", kSha, false},
      {kUrl + "?x=1", kSha, false},
      {kUrl + "#top", kSha, false},
      {"https://me@downloads.quorvane.studio" + path + kSha + ".tar.gz", kSha, false},
      {"https://downloads.quorvane.studio.evil.example" + path + kSha + ".tar.gz", kSha, false},
      {"https://downloads.quorvane.studio/downloads/quorvane/other/" + kSha + ".tar.gz", kSha, false},
      {kUrl, kSha.substr(1), false},
      {"not a url", kSha, false},
  };
  for (const auto& [url, sha, expected] : cases) EXPECT_EQ(is_first_party_bundle_url(url, sha), expected) << url;
}

TEST(RunpodBuiltInDeployment, PassesItsOwnRules) {
  // The built-in image reference is 128 characters, well within the 512-character bound tested
  // above.
  EXPECT_EQ(builtin_base_image().size(), 128u);
  EXPECT_TRUE(is_first_party_bundle_url(builtin_bundle_url(), builtin_bundle_sha256()));
  const DeploymentManifest manifest{"bootstrap", std::string(builtin_base_image()), builtin_bundle_url(),
                                    builtin_bundle_sha256()};
  ASSERT_TRUE(deployment_identity(manifest));
}

TEST(RunpodIdentity, Table) {
  const std::string pinned = "ghcr.io/quorvane/worker@sha256:" + std::string(64, 'b');
  std::string base(builtin_base_image());
  // near differs from the built-in image only in its first character, so the bootstrap check must
  // compare the image exactly rather than by prefix.
  std::string near = base;
  near[0] = 'R';
  // custom_image takes neither bundle field, and a bundle URL alone makes it invalid. bootstrap
  // needs the built-in image, a URL and a SHA, and reports each missing field by name. Any other
  // mode is invalid.
  const std::pair<DeploymentManifest, std::string> cases[] = {
      {{"custom_image", pinned, std::nullopt, std::nullopt}, "custom"},
      {{"custom_image", pinned, kUrl, std::nullopt}, "worker deployment identity is invalid"},
      {{"bootstrap", base, kUrl, kSha}, "bootstrap"},
      {{"bootstrap", base, std::nullopt, kSha}, "bootstrap deployment bundle URL is missing"},
      {{"bootstrap", base, kUrl, std::nullopt}, "bootstrap deployment bundle SHA-256 is missing"},
      {{"bootstrap", base, kUrl + "?x", kSha}, "bootstrap deployment identity is invalid"},
      {{"bootstrap", near, kUrl, kSha}, "worker deployment identity is invalid"},
      {{"other", base, kUrl, kSha}, "worker deployment identity is invalid"},
  };
  for (const auto& [manifest, expected] : cases) {
    Result<DeploymentIdentity> id = deployment_identity(manifest);
    // Folds each result into one string, either the error text or the identity kind, so one table
    // covers both successes and failures.
    const std::string got = !id ? id.error().text() : std::holds_alternative<CustomImage>(*id) ? "custom" : "bootstrap";
    EXPECT_EQ(got, expected) << manifest.mode << " " << manifest.image_name;
  }
}

// The answer of a check that must not fail.
bool answer_of(const Result<bool>& result) {
  // An error fails the test but still yields false, so the caller's EXPECT line keeps running.
  if (!result) {
    ADD_FAILURE() << result.error().text();
    return false;
  }
  return *result;
}

struct RunpodRegistryTest : ::testing::Test {
  testing::FakeCloud cloud;
  // cloud is declared before client, so the fake's environment seams are already set when
  // runpod_http_client() runs.
  net::HttpClient client = runpod_http_client().value();
  const std::string image = "ghcr.io/quorvane/worker@sha256:" + std::string(64, 'b');
  // Replaces the fake's handler for the manifest of the digest in image, so the next verify call
  // sees the scripted answer.
  void manifest_answer(ScriptedAnswer a) {
    cloud.server().handle("GET", "/v2/quorvane/worker/manifests/sha256:" + std::string(64, 'b'),
                          [a](const RecordedRequest&) { return a; });
  }
};

TEST_F(RunpodRegistryTest, GhcrImageCheck) {
  EXPECT_TRUE(answer_of(verify_ghcr_image(image, client)));
  // The first recorded request is the token request and the last is the manifest request.
  const RecordedRequest token = cloud.server().requests().front();
  EXPECT_EQ(token.host, "ghcr.io");
  EXPECT_EQ(token.query, "service=ghcr.io&scope=repository%3Aquorvane%2Fworker%3Apull");
  const RecordedRequest manifest = cloud.server().requests().back();
  EXPECT_EQ(manifest.header("authorization"), "Bearer fake-pull-token");
  EXPECT_EQ(manifest.header("accept"), std::string(kManifestAccept));

  // An uppercase digest header still verifies, so the header is compared without regard to case.
  manifest_answer(ScriptedAnswer{200, {{"Docker-Content-Digest", "SHA256:" + std::string(64, 'B')}}, "{}"});
  EXPECT_TRUE(answer_of(verify_ghcr_image(image, client)));
  // A missing digest header is not treated as a mismatch.
  manifest_answer(ScriptedAnswer{200, {}, "{}"});
  EXPECT_TRUE(answer_of(verify_ghcr_image(image, client)));
  manifest_answer(ScriptedAnswer{200, {{"Docker-Content-Digest", "sha256:" + std::string(64, 'c')}}, "{}"});
  EXPECT_FALSE(answer_of(verify_ghcr_image(image, client)));
  // A 404 yields a plain false, while the 500 below yields an error with the status text.
  manifest_answer(ScriptedAnswer{404, {}, "{}"});
  EXPECT_FALSE(answer_of(verify_ghcr_image(image, client)));
  manifest_answer(ScriptedAnswer{500, {}, "{}"});
  EXPECT_EQ(verify_ghcr_image(image, client).error().text(),
            "anonymous GHCR manifest inspection failed with HTTP status 500 Internal Server Error");
  // Restores a good manifest answer so the token cases below fail only at the token step.
  manifest_answer(ScriptedAnswer{200, {}, "{}"});

  cloud.server().handle("GET", "/token", [](const RecordedRequest&) { return ScriptedAnswer{404, {}, "{}"}; });
  EXPECT_FALSE(answer_of(verify_ghcr_image(image, client)));
  cloud.server().handle("GET", "/token", [](const RecordedRequest&) { return ScriptedAnswer{500, {}, "{}"}; });
  EXPECT_EQ(verify_ghcr_image(image, client).error().text(),
            "anonymous GHCR token request failed with HTTP status 500 Internal Server Error");
  // A non-string "token" is an error even though "access_token" is present, while "access_token"
  // alone is enough.
  cloud.server().handle("GET", "/token", [](const RecordedRequest&) { return ScriptedAnswer{200, {}, R"({"token":5,"access_token":"t"})"}; });
  EXPECT_EQ(verify_ghcr_image(image, client).error().text(), "anonymous GHCR response did not contain a pull token");
  cloud.server().handle("GET", "/token", [](const RecordedRequest&) { return ScriptedAnswer{200, {}, R"({"access_token":"t"})"}; });
  EXPECT_TRUE(answer_of(verify_ghcr_image(image, client)));
  // A reference with an empty repository segment is not verified.
  EXPECT_FALSE(answer_of(verify_ghcr_image("ghcr.io//worker@sha256:" + std::string(64, 'b'), client)));
}

struct RunpodBundleTest : RunpodRegistryTest {
  // Serves `bytes` as the bundle named by their own SHA-256 and answers the check of that bundle.
  Result<bool> check(const std::string& bytes) {
    const std::string sha = sha256_hex(bytes);
    cloud.server().handle("GET", "/downloads/quorvane/runpod-render/" + sha + ".tar.gz",
                          [bytes](const RecordedRequest&) { return ScriptedAnswer{200, {}, bytes, "application/gzip"}; });
    return verify_bootstrap_deployment(BootstrapSpec{
        "https://downloads.quorvane.studio/downloads/quorvane/runpod-render/" + sha + ".tar.gz", sha}, client);
  }
  BootstrapSpec fake_bundle() {
    const std::string sha = cloud.runpod().bundle_sha256();
    return BootstrapSpec{"https://downloads.quorvane.studio/downloads/quorvane/runpod-render/" + sha + ".tar.gz", sha};
  }
};

TEST_F(RunpodBundleTest, SizeBoundsAndDigest) {
  // 4,194,304 bytes is accepted, one byte more is refused, and an empty bundle is refused.
  EXPECT_TRUE(answer_of(check(std::string(4'194'304, 'z'))));
  EXPECT_FALSE(answer_of(check(std::string(4'194'305, 'z'))));
  EXPECT_FALSE(answer_of(check("")));
  EXPECT_TRUE(answer_of(verify_bootstrap_deployment(fake_bundle(), client)));
  const auto requests = cloud.server().requests();
  // After the fake bundle check, the last three requests are the Docker Hub token, the base image
  // manifest and the bundle download, in that order.
  EXPECT_EQ(requests[requests.size() - 3].host, "auth.docker.io");
  EXPECT_EQ(requests[requests.size() - 3].query, "service=registry.docker.io&scope=repository%3Arunpod%2Fpytorch%3Apull");
  // The manifest path must end with the built-in image reference after its first 57 characters.
  EXPECT_EQ(requests[requests.size() - 2].path,
            "/v2/runpod/pytorch/manifests/" + std::string(builtin_base_image().substr(57)));
  EXPECT_EQ(requests.back().header("accept"), "application/gzip");
}

TEST_F(RunpodBundleTest, RedirectsHugeBodiesAndRegistryRefusalsAreNotVerified) {
  cloud.runpod().set_bundle_mode(testkit::FakeRunpod::BundleMode::redirect);
  EXPECT_FALSE(answer_of(verify_bootstrap_deployment(fake_bundle(), client)));

  cloud.runpod().set_bundle_mode(testkit::FakeRunpod::BundleMode::huge);
  EXPECT_FALSE(answer_of(verify_bootstrap_deployment(fake_bundle(), client)));
  EXPECT_LT(cloud.runpod().bundle_bytes_sent(), 64u * 1024 * 1024);  // the client stopped reading early

  cloud.runpod().set_bundle_mode(testkit::FakeRunpod::BundleMode::normal);
  BootstrapSpec with_port = fake_bundle();
  // is_first_party_bundle_url accepts an explicit :443, yet the full bootstrap check of the same
  // bundle with that port is still not verified.
  with_port.bundle_url.insert(std::string("https://downloads.quorvane.studio").size(), ":443");
  EXPECT_FALSE(answer_of(verify_bootstrap_deployment(with_port, client)));

  // A failing registry token turns into a plain false here rather than an error, since answer_of
  // would fail the test on an error.
  cloud.server().handle("GET", "/token", [](const RecordedRequest&) { return ScriptedAnswer{500, {}, "{}"}; });
  EXPECT_FALSE(answer_of(verify_bootstrap_deployment(fake_bundle(), client)));
}

}  // namespace
}  // namespace qv::runpod
