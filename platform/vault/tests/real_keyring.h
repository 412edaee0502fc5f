#pragma once
// Test support for the real Secret Service. Under scripts/test.sh (which sets QV_TEST_KEYRING=1
// after starting a private gnome-keyring) a missing keyring fails the test with the reason; run
// elsewhere, the test is skipped and says so, so a developer's own keyring is never touched.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "apps/desktop/core/crypto.h"
#include "platform/vault/vault.h"

namespace qv::vault::testing {

// A service name of its own per test, so tests never meet each other's or the product's entries.
inline std::string unique_test_service() {
  auto uuid = random_uuid_v4();
  return "com.quorvane.studio.test-" + (uuid ? *uuid : std::string("fallback"));
}

// Why the real keyring cannot be used, or none when a store, read and delete all work.
inline std::optional<std::string> real_keyring_problem(Vault& vault) {
  if (const char* why = std::getenv("QV_TEST_KEYRING_ERROR"); why != nullptr && *why != '\0') {
    return std::string(why);
  }
  if (auto stored = vault.store("probe", "probe-value"); !stored) return "store: " + stored.error().text;
  auto read = vault.read("probe");
  if (!read) return "read: " + read.error().text;
  if (*read != "probe-value") return std::string("read gave another value");
  if (auto removed = vault.remove("probe"); !removed) return "delete: " + removed.error().text;
  return std::nullopt;
}

// Runs `command` (a fixed command line built by the test) and returns its standard output.
inline std::string run_output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[512];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

}  // namespace qv::vault::testing

// In a test or SetUp: skip outside the test script, fail clearly when the keyring is missing.
#define QV_NEED_REAL_KEYRING(vault_ref)                                                            \
  do {                                                                                          \
    if (std::getenv("QV_TEST_KEYRING") == nullptr) {                                            \
      GTEST_SKIP() << "real Secret Service tests run under scripts/test.sh (QV_TEST_KEYRING=1)"; \
    }                                                                                           \
    if (auto problem = ::qv::vault::testing::real_keyring_problem(vault_ref)) {                     \
      FAIL() << "the Secret Service test keyring is not available: " << *problem;              \
    }                                                                                           \
  } while (0)
