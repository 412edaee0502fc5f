#pragma once
// Shared fixtures of the cloud render tests: a private data folder, the kit's fake provider with
// its test CA behind the network seams, a memory vault holding a RunPod key, and small source files.
#include <filesystem>
#include <memory>
#include <string>

#include "apps/desktop/bridge/app_handle.h"
#include "apps/desktop/provider_credentials/vault_access.h"
#include "apps/desktop/records/cloud_job.h"
#include "platform/vault/memory_vault.h"
#include "tests/kit/fake_runpod.h"
#include "tests/kit/fake_server.h"

namespace qv::runpod::testing {

namespace fs = std::filesystem;

inline constexpr char kApiKey[] = "rpa_test_key_0123456789abcdef";

// A fresh folder removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The fake RunPod, registries and bundle host on 127.0.0.1, reached through the test seams; the
// bundle seam names the fake's bundle.
class FakeCloud {
 public:
  FakeCloud();
  ~FakeCloud();
  testkit::FakeProviderServer& server() { return *server_; }
  testkit::FakeRunpod& runpod() { return *runpod_; }

 private:
  std::unique_ptr<testkit::FakeProviderServer> server_;
  std::unique_ptr<testkit::FakeRunpod> runpod_;
};

// A memory vault installed as the current vault, holding the RunPod key.
class KeyedVault {
 public:
  KeyedVault();
  vault::MemoryVault& vault() { return vault_; }

 private:
  vault::MemoryVault vault_;
  credentials::ScopedVault scope_{vault_};
};

// A file whose leading bytes are a PNG signature, then `tag` (so contents differ by tag).
fs::path write_png(const fs::path& dir, const std::string& name, const std::string& tag);
// A receipt of the given episode and fingerprint in the given status (no Pod yet).
StoredJob sample_receipt(const std::string& episode, const std::string& fingerprint,
                         RunpodJobStatus status = RunpodJobStatus::preflighting, bool termination_verified = false);
std::string read_text(const fs::path& path);
void write_text(const fs::path& path, const std::string& text);

}  // namespace qv::runpod::testing
