/*
 * Builds the shared cloud render test fixtures: one test PKI per process, numbered temporary
 * folders, a FakeCloud that starts the fake provider server and fake RunPod, a vault holding the
 * test key, and a sample stored receipt. FakeCloud points the network test hooks at the fakes by
 * setting environment variables and then reloading the hooks. Its destructor stops the fakes,
 * unsets the variables and reloads again, so later code sees no stale seams.
 */
#include "apps/desktop/runpod/tests/fixtures.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "apps/desktop/net/test_hooks.h"
#include "apps/desktop/runpod/deployment.h"
#include "tests/kit/test_pki.h"

namespace qv::runpod::testing {

namespace {
const testkit::TestPki& pki() {
  // Built once per process on first use. The folder is named by process id and emptied first, so
  // leftovers from an earlier run under the same id do not mix in.
  static const testkit::TestPki p = [] {
    const fs::path dir = fs::temp_directory_path() / ("qv-runpod-pki-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    return testkit::make_test_pki(dir, testkit::provider_host_names());
  }();
  return p;
}
}  // namespace

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  // The counter keeps folders within a process distinct, so process 42 gets qv-runpod-42-0, then
  // qv-runpod-42-1.
  path_ = fs::temp_directory_path() / ("qv-runpod-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  fs::remove_all(path_);
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

FakeCloud::FakeCloud() {
  server_ = std::make_unique<testkit::FakeProviderServer>(pki());
  runpod_ = std::make_unique<testkit::FakeRunpod>(*server_);
  ::setenv("QUORVANE_TEST_CONNECT_TO", server_->connect_to().c_str(), 1);
  ::setenv("QUORVANE_TEST_CA_FILE", pki().ca_cert.c_str(), 1);
  ::setenv("QUORVANE_TEST_WORKER_BUNDLE_SHA256", runpod_->bundle_sha256().c_str(), 1);
  net::reload_test_hooks();
}

FakeCloud::~FakeCloud() {
  // runpod_ was built on *server_, so it is released first.
  runpod_.reset();
  server_.reset();
  ::unsetenv("QUORVANE_TEST_CONNECT_TO");
  ::unsetenv("QUORVANE_TEST_CA_FILE");
  ::unsetenv("QUORVANE_TEST_WORKER_BUNDLE_SHA256");
  net::reload_test_hooks();
}

KeyedVault::KeyedVault() { vault_.set_raw(std::string(credentials::kRunpodApiKeyAccount), kApiKey); }

fs::path write_png(const fs::path& dir, const std::string& name, const std::string& tag) {
  const fs::path path = dir / name;
  // The explicit length of 16 is needed because the literal contains NUL bytes, where the const
  // char* constructor would stop early.
  write_text(path, std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + tag);
  return path;
}

StoredJob sample_receipt(const std::string& episode, const std::string& fingerprint, RunpodJobStatus status,
                         bool termination_verified) {
  StoredJob r;
  r.request.episode_id = episode;
  r.request.scenes.push_back(RunpodSceneInput{"/tmp/a.png", 2, CameraMotion::still});
  r.request.max_hourly_rate_cents = 22;
  r.request.cost_cap_cents = 19;
  r.manifest.schema_version = 2;
  r.manifest.video_range_policy = "jpeg-pc-to-bt709-tv-v1";
  r.manifest.job_id = "qv-render-" + fingerprint.substr(0, 32);
  r.manifest.source_fingerprint = fingerprint;
  r.manifest.preset = PresetManifest{1920, 1080, 24, 17};
  r.manifest.scenes.push_back(SceneManifest{AssetManifest{std::string(64, 'a'), 10, "image/png"}, 2, CameraMotion::still});
  // Uses the built-in deployment, so the receipt's manifest resolves to a bootstrap identity.
  r.manifest.deployment = DeploymentManifest{"bootstrap", std::string(builtin_base_image()), builtin_bundle_url(),
                                             builtin_bundle_sha256()};
  r.job.job_id = r.manifest.job_id;
  r.job.episode_id = episode;
  r.job.source_fingerprint = fingerprint;
  r.job.status = status;
  r.job.progress_message = "Cloud render receipt created";
  r.job.estimated_cost_cents = 19;
  r.job.original_duration_seconds = 2;
  r.job.scene_durations_seconds = {2};
  r.job.termination_verified = termination_verified;
  r.job.updated_at = "2026-12-17T00:00:00+00:00";
  r.pod_name = "quorvane-0123456789ab-" + fingerprint.substr(0, 20);
  r.worker_image = std::string(builtin_base_image());
  r.bootstrap = BootstrapSpec{builtin_bundle_url(), builtin_bundle_sha256()};
  r.created_at = "2026-12-17T00:00:00+00:00";
  r.output_path = "/tmp/out.mp4";
  return r;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace qv::runpod::testing
