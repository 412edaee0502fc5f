// The credential commands against the real Secret Service (a private gnome-keyring under
// scripts/test.sh), checked from outside with secret-tool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "apps/desktop/provider_credentials/credential_imports.h"
#include "apps/desktop/provider_credentials/provider_keys.h"
#include "apps/desktop/provider_credentials/tests/temp_dir.h"
#include "apps/desktop/provider_credentials/vault_access.h"
#include "apps/desktop/provider_credentials/youtube_client.h"
#include "platform/vault/tests/real_keyring.h"
#include "platform/vault/vault_secret_service.h"

namespace qv::credentials {
namespace {

using vault::testing::run_output;

// Each test uses a vault under a unique service name, so secret-tool can read its entries back by
// service and account without touching other entries.
class CredRealKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = vault::testing::unique_test_service();
    vault_ = vault::make_secret_service_vault(service_);
    QV_NEED_REAL_KEYRING(*vault_);
  }
  // Removes every account these tests can write and ignores failures, so a failed test still
  // leaves nothing behind in the keyring.
  void TearDown() override {
    if (!vault_) return;
    for (std::string_view account : {kRunwareAccount, kOpenAiAccount, kRunpodApiKeyAccount, kYouTubeClientIdAccount,
                                     kYouTubeClientSecretAccount, kYouTubeTokensAccount}) {
      (void)vault_->remove(account);
    }
  }
  // Standard error is discarded, so a missing entry reads back as an empty string.
  std::string lookup(std::string_view account) {
    return run_output("secret-tool lookup service '" + service_ + "' account '" + std::string(account) +
                      "' 2>/dev/null");
  }

  std::string service_;
  std::unique_ptr<vault::Vault> vault_;
};

TEST_F(CredRealKeyring, RunwareKeyStoreCheckDelete) {
  vault::Vault& v = *vault_;
  // The stored value is trimmed to 17 bytes, which clears the 16-byte minimum of the shared
  // wrapper.
  ASSERT_TRUE(store_runware_api_key(v, "  key-with-16-chars  "));
  EXPECT_EQ(lookup(kRunwareAccount), "key-with-16-chars");
  EXPECT_EQ(check_runware_api_key(v), true);
  ASSERT_TRUE(delete_runware_api_key(v));
  EXPECT_EQ(lookup(kRunwareAccount), "");
  EXPECT_EQ(check_runware_api_key(v), false);
  // A second delete fails because the entry is already gone.
  EXPECT_EQ(delete_runware_api_key(v).error().text(), "Could not delete Runware API key from the credential vault");
}

TEST_F(CredRealKeyring, OpenAiAndRunpodKeys) {
  vault::Vault& v = *vault_;
  ASSERT_TRUE(store_openai_api_key(v, "\tsk-test-0123456789abcdef\n"));
  EXPECT_EQ(lookup(kOpenAiAccount), "sk-test-0123456789abcdef");
  // The worker read returns the same trimmed value the outside lookup sees.
  EXPECT_EQ(read_openai_api_key_worker(v), "sk-test-0123456789abcdef");
  EXPECT_EQ(check_runpod_api_key(v), false);
  ASSERT_TRUE(store_runpod_api_key(v, "rpa_0123456789ABCDEF"));
  EXPECT_EQ(load_runpod_api_key(v), "rpa_0123456789ABCDEF");
  EXPECT_EQ(check_runpod_api_key(v), true);
  ASSERT_TRUE(delete_runpod_api_key(v));
  // Once the entry is deleted, loading names the key as unavailable rather than invalid.
  EXPECT_EQ(load_runpod_api_key(v).error().text(), "Runpod API key is not available in the credential vault");
  ASSERT_TRUE(delete_openai_api_key(v));
  EXPECT_EQ(delete_openai_api_key(v).error().text(), "Could not delete the OpenAI API key from the credential vault");
}

// A Desktop client file fills both client entries and removes the saved authorisation. A file
// holding a "web" client is refused with a sentence asking for a Desktop app client.
TEST_F(CredRealKeyring, YouTubeClientFromAFileReplacesTheAuthorisation) {
  vault::Vault& v = *vault_;
  ASSERT_TRUE(store_secret(v, kYouTubeTokensAccount, R"({"access_token":"token-value"})"));
  testing::TempDir dir;
  const auto file = dir.write("client_secret.json", R"({"installed":{"client_id":"123456789012-abc.apps.googleusercontent.com",
    "client_secret":"GOCSPX-desktop-secret","redirect_uris":["http://localhost"]}})");
  ASSERT_TRUE(import_youtube_oauth_json(v, file));
  EXPECT_EQ(lookup(kYouTubeClientIdAccount), "123456789012-abc.apps.googleusercontent.com");
  EXPECT_EQ(lookup(kYouTubeClientSecretAccount), "GOCSPX-desktop-secret");
  // The authorisation stored before the import is gone, so a new client never reuses tokens
  // granted to the old one.
  EXPECT_EQ(lookup(kYouTubeTokensAccount), "");
  EXPECT_EQ(check_youtube_oauth_client(v), true);
  auto pair = read_youtube_oauth_client(v);
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->client_secret, "GOCSPX-desktop-secret");

  const auto web = dir.write("web.json", R"({"web":{"client_id":"x","client_secret":"y"}})");
  EXPECT_EQ(import_youtube_oauth_json(v, web).error().text(), "Choose OAuth credentials created as a Desktop app");
  ASSERT_TRUE(delete_youtube_oauth_client(v));
  EXPECT_EQ(check_youtube_oauth_client(v), false);
}

}  // namespace
}  // namespace qv::credentials
