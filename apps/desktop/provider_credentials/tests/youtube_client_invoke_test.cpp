// The YouTube OAuth client commands through qv-invoke and the real dispatcher, in a private Secret
// Service (this binary runs under scripts/with-keyring.sh); the entries are read back from the same
// keyring under the application identifier.
#include <gtest/gtest.h>

#include <string>

#include "apps/desktop/provider_credentials/vault_access.h"
#include "platform/vault/vault_secret_service.h"
#include "tests/kit/invoke_runner.h"
#include "tests/kit/keyring_invoke_test.h"
#include "tests/kit/scratch_folder.h"

namespace qv::credentials {
namespace {

constexpr const char* kOldId = "123456789012-old.apps.googleusercontent.com";
constexpr const char* kOldSecret = "GOCSPX-old-secret";
constexpr const char* kAuthorisation = R"({"access_token":"kept"})";

class YouTubeClientInvoke : public testkit::KeyringInvokeTest {
 protected:
  void SetUp() override {
    KeyringInvokeTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    forget_all();
  }
  void TearDown() override {
    if (!IsSkipped()) forget_all();
  }

  std::string invoke(const std::string& command, const std::string& args) {
    return testkit::run_qv_invoke(program_, {command, args}, {{"XDG_DATA_HOME", (scratch_.path() / "data").string()}});
  }
  // The entry as the vault holds it, or "(none)".
  static std::string stored(std::string_view account) {
    auto secret = read_secret(vault::system_vault(), account);
    return secret ? *secret : "(none)";
  }
  std::string import_file(const std::string& name, const std::string& id, const std::string& secret) {
    const auto file = scratch_.write(name, R"({"installed":{"client_id":")" + id + R"(","client_secret":")" + secret +
                                               R"(","redirect_uris":["http://localhost"]}})");
    return invoke("import_youtube_oauth_json", R"({"path":")" + file.string() + R"("})");
  }
  static void forget_all() {
    for (std::string_view account : {kYouTubeClientIdAccount, kYouTubeClientSecretAccount, kYouTubeTokensAccount}) {
      (void)delete_secret(vault::system_vault(), account);
    }
  }

  testkit::ScratchFolder scratch_;
};

// A client file whose secret passes the text test but not the vault's own limit is refused, and the
// stored client and the channel authorisation stay as they were; a good file still replaces them.
TEST_F(YouTubeClientInvoke, AClientFileTheVaultCannotHoldLeavesTheStoredClient) {
  ASSERT_EQ(invoke("store_youtube_oauth_client",
                   std::string(R"({"clientId":")") + kOldId + R"(","clientSecret":")" + kOldSecret + R"("})"),
            "RESOLVE null");
  ASSERT_TRUE(store_secret(vault::system_vault(), kYouTubeTokensAccount, kAuthorisation));

  EXPECT_EQ(import_file("long.json", "123456789012-new.apps.googleusercontent.com", std::string(1300, 's')),
            "REJECT Could not store YouTube OAuth client secret in the credential vault");
  EXPECT_EQ(stored(kYouTubeClientIdAccount), kOldId);
  EXPECT_EQ(stored(kYouTubeClientSecretAccount), kOldSecret);
  EXPECT_EQ(stored(kYouTubeTokensAccount), kAuthorisation);
  EXPECT_EQ(invoke("check_youtube_oauth_client", "{}"), R"(RESOLVE {"configured":true})");

  EXPECT_EQ(import_file("good.json", "123456789012-new.apps.googleusercontent.com", "GOCSPX-new-secret"), "RESOLVE null");
  EXPECT_EQ(stored(kYouTubeClientIdAccount), "123456789012-new.apps.googleusercontent.com");
  EXPECT_EQ(stored(kYouTubeClientSecretAccount), "GOCSPX-new-secret");
  EXPECT_EQ(stored(kYouTubeTokensAccount), "(none)");
}

}  // namespace
}  // namespace qv::credentials
