/*
 * Tests the body sent to create a Pod and the bootstrap shell script it runs, comparing both with
 * golden files, and the GPU ladder tried for a rate cap.
 */
#include "apps/desktop/runpod/pod_request.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "apps/desktop/net/endpoints/runpod.h"
#include "apps/desktop/runpod/tests/fixtures.h"

namespace qv::runpod {
namespace {

namespace fs = std::filesystem;

const std::string kToken = "TOKEN_abcdefghijklmnopqrstuvwxyz0123456789-";
const std::string kFp = "0123456789abcdef" + std::string(48, 'e');

// Golden files live under the source tree named by QV_SOURCE_DIR, or relative to the working
// directory when that variable is unset.
fs::path golden(const std::string& name) {
  const char* root = std::getenv("QV_SOURCE_DIR");
  return fs::path(root != nullptr ? root : ".") / "apps/desktop/runpod/tests/golden" / name;
}

// Compares with the golden file; QV_UPDATE_GOLDEN=1 rewrites it instead.
void expect_golden(const std::string& name, const std::string& text) {
  // When QV_UPDATE_GOLDEN is set to any value, the file is rewritten first, so the comparison then
  // passes by construction.
  if (std::getenv("QV_UPDATE_GOLDEN") != nullptr) testing::write_text(golden(name), text);
  EXPECT_EQ(text, testing::read_text(golden(name))) << name;
}

TEST(RunpodGpuLadder, PremiumOnlyAboveTwentyTwoCents) {
  RunpodRenderRequest r;
  r.max_hourly_rate_cents = 23;
  r.allow_premium_fallback = true;
  // Premium fallback with a cap above 22 cents adds three GPUs after the two base ones. At 22
  // cents, or without premium, only the two base ones remain.
  EXPECT_EQ(cloud_gpu_ladder(r), (std::vector<std::string>{"NVIDIA RTX A5000", "NVIDIA GeForce RTX 3090", "NVIDIA A40",
                                                           "NVIDIA RTX A6000", "NVIDIA L4"}));
  r.max_hourly_rate_cents = 22;
  EXPECT_EQ(cloud_gpu_ladder(r).size(), 2u);
  r.max_hourly_rate_cents = 100;
  r.allow_premium_fallback = false;
  EXPECT_EQ(cloud_gpu_ladder(r), (std::vector<std::string>{"NVIDIA RTX A5000", "NVIDIA GeForce RTX 3090"}));
}

TEST(RunpodPodCreateBody, BootstrapBodyAndScriptMatchTheirGoldenFiles) {
  const StoredJob receipt = testing::sample_receipt("ep-1", kFp);
  const json::Value body = build_pod_create_body(receipt, kToken, "NVIDIA RTX A5000");
  // The bootstrap body has 16 fields. The custom-image body below drops the two Docker entry
  // fields and has 14.
  ASSERT_EQ(body.as_object().size(), 16u);
  expect_golden("pod_create_body.json", json::to_json_text(body).value() + "\n");
  const std::string script = fill_bootstrap_script(*receipt.bootstrap);
  expect_golden("bootstrap_script.sh", script);
  // Both placeholders are filled, the script starts in strict mode with tracing off, and the job
  // token is not written into it.
  EXPECT_EQ(script.find("__BUNDLE_URL__"), std::string::npos);
  EXPECT_EQ(script.find("__BUNDLE_SHA__"), std::string::npos);
  EXPECT_EQ(script.rfind("set -Eeuo pipefail\nset +x\n", 0), 0u);
  EXPECT_NE(script.find("bundle_sha='" + receipt.bootstrap->bundle_sha256 + "'"), std::string::npos);
  // The Pod stops itself through the same REST base the studio uses.
  EXPECT_NE(bootstrap_script_template().find(std::string(net::runpod::kRestBase) + "/pods/"), std::string::npos);
  EXPECT_EQ(script.find(kToken), std::string::npos);
}

TEST(RunpodPodCreateBody, CustomImageRunsItsOwnEntryPoint) {
  StoredJob receipt = testing::sample_receipt("ep-1", kFp);
  receipt.bootstrap.reset();
  receipt.worker_image = "ghcr.io/quorvane/worker@sha256:" + std::string(64, 'b');
  const json::Value body = build_pod_create_body(receipt, kToken, "NVIDIA L4");
  EXPECT_EQ(body.find("dockerEntrypoint"), nullptr);
  EXPECT_EQ(body.find("dockerStartCmd"), nullptr);
  EXPECT_EQ(body.as_object().size(), 14u);
  // The given image is used as it stands. The env carries the token plus a 1800-second job limit
  // and a 2100-second Pod lifetime, all as strings.
  EXPECT_EQ(body.find("imageName")->as_string(), receipt.worker_image);
  const json::Value* env = body.find("env");
  EXPECT_EQ(json::to_json_text(*env).value(),
            R"({"QUORVANE_JOB_TOKEN":")" + kToken + R"(","QUORVANE_MAX_JOB_SECONDS":"1800","QUORVANE_POD_TTL_SECONDS":"2100"})");
}

}  // namespace
}  // namespace qv::runpod
