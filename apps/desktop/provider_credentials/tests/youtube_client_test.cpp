/*
 * Tests the YouTube OAuth client commands on MemoryVault. They store the client id and secret as a
 * pair, then remove the saved authorisation. Text and vault-size checks run before any write, and
 * a failed secret store removes the new id. A client counts as configured only when both entries
 * are non-blank. Delete tries every entry and reports the id before the secret. The vault's call
 * log pins the order of these steps.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/desktop/provider_credentials/youtube_client.h"
#include "platform/vault/memory_vault.h"

namespace qv::credentials {
namespace {

using vault::MemoryVault;
using Op = MemoryVault::Op;

constexpr const char* kId = "provider:youtube:client-id";
constexpr const char* kSecret = "provider:youtube:client-secret";
constexpr const char* kTokens = "provider:youtube:tokens";
const std::string kClientId = "123456789012.apps.googleusercontent.com";
const std::string kClientSecret = "GOCSPX-secret-value";

// Stores the id, then the secret, then removes the tokens, and the second run shows that finding
// no tokens to remove is still a success.
TEST(CredSaveYouTubeClient, StoresBothTrimmedAndRemovesTheSavedAuthorisation) {
  MemoryVault v;
  v.set_raw(kTokens, R"({"access_token":"a"})");
  ASSERT_TRUE(store_youtube_oauth_client(v, " " + kClientId + "\n", "\t" + kClientSecret + " "));
  EXPECT_EQ(v.raw(kId), kClientId);
  EXPECT_EQ(v.raw(kSecret), kClientSecret);
  EXPECT_FALSE(v.raw(kTokens));
  EXPECT_EQ(v.calls(), (std::vector<std::string>{"store provider:youtube:client-id",
                                                 "store provider:youtube:client-secret",
                                                 "remove provider:youtube:tokens"}));
  // Again, with nothing saved to remove: still a success.
  ASSERT_TRUE(store_youtube_oauth_client(v, kClientId, kClientSecret));
  EXPECT_EQ(check_youtube_oauth_client(v), true);
}

// The id needs at least 12 bytes and the secret at least 8. The id is tested first, so when both
// are bad the id is named. A refusal makes no vault call and keeps the saved authorisation.
TEST(CredSaveYouTubeClient, LengthBoundsAndRefusalsWriteNothing) {
  struct Case {
    std::string id;
    std::string secret;
    std::string error;  // empty: stored
  };
  const std::vector<Case> cases = {
      {std::string(11, 'i'), kClientSecret, "YouTube OAuth client id is not valid"},
      {std::string(12, 'i'), kClientSecret, ""},
      {kClientId, std::string(7, 's'), "YouTube OAuth client secret is not valid"},
      {kClientId, std::string(8, 's'), ""},
      {"1234 56789012", kClientSecret, "YouTube OAuth client id is not valid"},
      {std::string(11, 'i'), std::string(7, 's'), "YouTube OAuth client id is not valid"},
  };
  for (const auto& c : cases) {
    MemoryVault v;
    v.set_raw(kTokens, "saved");
    auto result = save_youtube_oauth_client(v, c.id, c.secret);
    if (c.error.empty()) {
      EXPECT_TRUE(result) << c.id << " / " << c.secret;
      EXPECT_FALSE(v.raw(kTokens));
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().text(), c.error);
      EXPECT_TRUE(v.calls().empty());
      EXPECT_EQ(v.raw(kTokens), "saved");
    }
  }
}

// When the secret store fails, the new id is removed rather than restored to the previous one. The
// previous secret survives because its replacement was never written, and the tokens stay.
TEST(CredSaveYouTubeClient, AFailedSecretTakesTheIdBackOut) {
  MemoryVault v;
  v.set_raw(kId, "previous-client-id-value");
  v.set_raw(kSecret, "previous-secret");
  v.set_raw(kTokens, "saved");
  v.fail(Op::store, kSecret, vault::platform_failure("disk full"));
  auto result = store_youtube_oauth_client(v, kClientId, kClientSecret);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "Could not store YouTube OAuth client secret in the credential vault");
  EXPECT_FALSE(v.raw(kId));  // the new id, which had replaced the previous one, is gone
  EXPECT_EQ(v.raw(kSecret), "previous-secret");
  EXPECT_EQ(v.raw(kTokens), "saved");
  // With the id gone, the client is no longer configured.
  EXPECT_EQ(check_youtube_oauth_client(v), false);
}

// A value the text test takes (up to 2,048 bytes) but the vault cannot hold (over 1,280 UTF-16
// units) is refused before the first write: the working client and the authorisation stay.
TEST(CredSaveYouTubeClient, AValueTheVaultCannotHoldWritesNothing) {
  const std::string longest(vault::kMaxSecretUtf16Units, 's');
  const std::string refused = "Could not store YouTube OAuth client secret in the credential vault";
  struct Case {
    std::string id;
    std::string secret;
    std::string error;  // empty: stored
  };
  const std::vector<Case> cases = {
      {kClientId, std::string(1300, 's'), refused},
      {kClientId, longest + "s", refused},
      {kClientId, " " + longest + "\n", ""},
      {std::string(1300, 'i'), kClientSecret, "Could not store YouTube OAuth client id in the credential vault"},
      {std::string(1300, 'i'), std::string(1300, 's'), "Could not store YouTube OAuth client id in the credential vault"},
  };
  for (const auto& c : cases) {
    MemoryVault v;
    v.set_raw(kId, "previous-client-id-value");
    v.set_raw(kSecret, "previous-secret");
    v.set_raw(kTokens, "saved");
    auto result = save_youtube_oauth_client(v, c.id, c.secret);
    if (c.error.empty()) {
      EXPECT_TRUE(result) << c.id.size() << " / " << c.secret.size();
      // Only the padded longest-secret case succeeds, so the stored secret is its trimmed form.
      EXPECT_EQ(v.raw(kSecret), longest);
      EXPECT_FALSE(v.raw(kTokens));
      continue;
    }
    ASSERT_FALSE(result) << c.id.size() << " / " << c.secret.size();
    EXPECT_EQ(result.error().text(), c.error);
    EXPECT_TRUE(v.calls().empty());
    EXPECT_EQ(v.raw(kId), "previous-client-id-value");
    EXPECT_EQ(v.raw(kSecret), "previous-secret");
    EXPECT_EQ(v.raw(kTokens), "saved");
  }
}

// A failed id store stops at once, with one call and the tokens untouched. A thrown secret store
// still removes the new id and gives the storage task sentence.
TEST(CredSaveYouTubeClient, AFailedIdStoreTouchesNothingElse) {
  MemoryVault v;
  v.set_raw(kTokens, "saved");
  v.fail(Op::store, kId, vault::platform_failure("x"));
  EXPECT_EQ(save_youtube_oauth_client(v, kClientId, kClientSecret).error().text(),
            "Could not store YouTube OAuth client id in the credential vault");
  EXPECT_EQ(v.calls(), std::vector<std::string>{"store provider:youtube:client-id"});
  // Clears the injected id failure so the second run reaches the secret store.
  v.clear_injections();
  v.throw_on(Op::store, kSecret, 1);
  EXPECT_EQ(save_youtube_oauth_client(v, kClientId, kClientSecret).error().text(), "Credential storage task failed");
  EXPECT_FALSE(v.raw(kId));
  EXPECT_EQ(v.raw(kTokens), "saved");
}

// Both entries are read even when the first is missing, and a blank secret makes the client
// unconfigured.
TEST(CredCheckYouTubeClient, BothEntriesMustBeNonBlank) {
  struct Case {
    std::optional<std::string> id, secret;
    bool configured;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, false}, {kClientId, std::nullopt, false}, {std::nullopt, kClientSecret, false},
      {kClientId, "  \n", false},          {kClientId, kClientSecret, true},
  };
  for (const auto& c : cases) {
    MemoryVault v;
    if (c.id) v.set_raw(kId, *c.id);
    if (c.secret) v.set_raw(kSecret, *c.secret);
    EXPECT_EQ(check_youtube_oauth_client(v), c.configured);
    EXPECT_EQ(v.calls().size(), 2u);  // the second check always runs
  }
  MemoryVault v;
  v.throw_on(Op::read, kId);
  EXPECT_EQ(check_youtube_oauth_client(v).error().text(), "Credential access task failed");
}

// Removes the tokens, then the id, then the secret. It reports a missing id ahead of a missing
// secret but still removes whatever it can, and a failed tokens removal is never reported.
TEST(CredDeleteYouTubeClient, ReportsTheIdFirstAndRemovesEverythingItCan) {
  {
    MemoryVault v;
    EXPECT_EQ(delete_youtube_oauth_client(v).error().text(),
              "Could not delete YouTube OAuth client id from the credential vault");
  }
  {
    MemoryVault v;
    v.set_raw(kSecret, kClientSecret);
    v.set_raw(kTokens, "saved");
    EXPECT_EQ(delete_youtube_oauth_client(v).error().text(),
              "Could not delete YouTube OAuth client id from the credential vault");
    EXPECT_EQ(v.size(), 0u);
  }
  {
    MemoryVault v;
    v.set_raw(kId, kClientId);
    EXPECT_EQ(delete_youtube_oauth_client(v).error().text(),
              "Could not delete YouTube OAuth client secret from the credential vault");
    EXPECT_EQ(v.size(), 0u);
  }
  {
    MemoryVault v;
    v.set_raw(kId, kClientId);
    v.set_raw(kSecret, kClientSecret);
    v.fail(Op::remove, kTokens, vault::platform_failure("x"));  // never reported
    EXPECT_TRUE(delete_youtube_oauth_client(v));
    EXPECT_EQ(v.calls(), (std::vector<std::string>{"remove provider:youtube:tokens", "remove provider:youtube:client-id",
                                                   "remove provider:youtube:client-secret"}));
  }
  {
    MemoryVault v;
    v.throw_on(Op::remove, kSecret);
    v.set_raw(kId, kClientId);
    // A thrown secret removal becomes "Credential deletion task failed", even after the id was
    // removed.
    EXPECT_EQ(delete_youtube_oauth_client(v).error().text(), "Credential deletion task failed");
  }
}

// A missing id is named before the secret is considered, and stored values come back exactly as
// written, blanks included.
TEST(CredReadYouTubeClient, GivesThePairAsStoredOrNamesTheMissingValue) {
  MemoryVault v;
  EXPECT_EQ(read_youtube_oauth_client(v).error().text(), "YouTube OAuth client id is not available in the credential vault");
  v.set_raw(kId, " id-with-blanks ");
  EXPECT_EQ(read_youtube_oauth_client(v).error().text(),
            "YouTube OAuth client secret is not available in the credential vault");
  v.set_raw(kSecret, "s");
  auto pair = read_youtube_oauth_client(v);
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->client_id, " id-with-blanks ");
  EXPECT_EQ(pair->client_secret, "s");
}

}  // namespace
}  // namespace qv::credentials
