#pragma once
// Which cloud worker a job runs and the proof, before anything is paid for, that it can be
// fetched anonymously and is what it claims: a pinned registry image, or a pinned base image with
// a worker bundle named by its own SHA-256 on the studio maker's download host.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "apps/desktop/core/error.h"
#include "apps/desktop/net/http_client.h"
#include "apps/desktop/records/cloud_manifest.h"

namespace qv::runpod {

inline constexpr uint64_t kMaxBundleBytes = 4'194'304;
inline constexpr std::string_view kManifestAccept =
    "application/vnd.oci.image.index.v1+json, application/vnd.oci.image.manifest.v1+json, "
    "application/vnd.docker.distribution.manifest.list.v2+json, "
    "application/vnd.docker.distribution.manifest.v2+json";
inline constexpr std::string_view kBundlePathPrefix = "/downloads/quorvane/runpod-render/";

// The built-in deployment. The worker is not part of the studio: these name nothing published
// yet, so every check against the real services answers "not verified" and no Pod is rented.
// The base image: runpod/pytorch with its tag, pinned by digest (128 characters).
std::string_view builtin_base_image();
// The bundle SHA-256 (a test build may take another from QUORVANE_TEST_WORKER_BUNDLE_SHA256)
// and its URL on the download host.
std::string builtin_bundle_sha256();
std::string builtin_bundle_url();

bool is_pinned_ghcr_image(std::string_view reference);
bool is_first_party_bundle_url(std::string_view url, std::string_view sha256);

struct CustomImage {
  std::string image_name;
};
using DeploymentIdentity = std::variant<CustomImage, BootstrapSpec>;
Result<DeploymentIdentity> deployment_identity(const DeploymentManifest& manifest);

// true: retrievable and matching; false: not retrievable or not checkable; or an error.
Result<bool> verify_ghcr_image(std::string_view reference, const net::HttpClient& client);
Result<bool> verify_bootstrap_deployment(const BootstrapSpec& wanted, const net::HttpClient& client);

namespace detail {
// The test seam's bundle SHA-256 (64 hexadecimal digits), compiled only into test builds.
std::optional<std::string> test_bundle_sha256();
}  // namespace detail

}  // namespace qv::runpod
