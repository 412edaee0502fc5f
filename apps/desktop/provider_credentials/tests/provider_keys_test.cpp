/*
 * Tests the provider key commands against an in-memory vault: the OpenAI key form check, the
 * choice of a user-facing image error message, and store, check and delete for the OpenAI, Runware
 * and Runpod accounts. MemoryVault records each call, so a test can show that a refused value
 * never reaches the vault. Its fail injection returns a vault error and its throw_on injection
 * makes the call throw. The commands turn each of these into its own sentence, and the tests pin
 * those sentences exactly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/desktop/provider_credentials/openai_key.h"
#include "apps/desktop/provider_credentials/provider_keys.h"
#include "platform/vault/memory_vault.h"

namespace qv::credentials {
namespace {

using vault::MemoryVault;
using Op = MemoryVault::Op;

// A key passes only when, after surrounding whitespace is trimmed, it starts with lowercase "sk-",
// has no whitespace inside and is at least 20 bytes long. For example, "sk-" plus 16 letters is 19
// bytes and fails, while plus 17 letters is 20 bytes and passes. There is no upper bound, and
// every refusal carries the same sentence.
TEST(CredOpenAiKeyForm, Table) {
  struct Case {
    std::string key;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"sk-" + std::string(16, 'a'), false},  // 19 bytes
      {"sk-" + std::string(17, 'a'), true},   // 20 bytes
      {"  sk-" + std::string(17, 'a') + "\n", true},
      {"sk-" + std::string(5000, 'a'), true},  // no upper bound
      {"pk-" + std::string(40, 'a'), false},
      {"SK-" + std::string(40, 'a'), false},
      {"sk_" + std::string(40, 'a'), false},
      {std::string(40, 'a'), false},
      {"sk-proj " + std::string(20, 'a'), false},
      {"sk-proj\xE2\x80\x83" + std::string(20, 'a'), false},  // em space inside
  };
  for (const auto& c : cases) {
    auto result = validate_openai_api_key(c.key);
    // Only the first 30 bytes are printed, so the 5,000-byte case cannot flood a failure report.
    EXPECT_EQ(result.has_value(), c.ok) << c.key.substr(0, 30);
    if (!result) {
      EXPECT_EQ(result.error().text(), "OpenAI API key format is invalid");
    }
  }
}

// Only the outermost message is weighed. In the second case the inner "connection reset" is
// dropped. In the third case the outer "send request" names no subject, so the fallback wins even
// though the inner message mentions the HTTP status.
TEST(CredImageErrorMessage, KeepsTheOutermostMessageOnlyWhenItNamesASubject) {
  const std::string fallback = "OpenAI image generation failed. Check the provider connection and try again.";
  EXPECT_EQ(image_error_message(Error("OpenAI API key format is invalid")), "OpenAI API key format is invalid");
  EXPECT_EQ(image_error_message(Error("connection reset").context("OpenAI returned HTTP status 500")),
            "OpenAI returned HTTP status 500");
  EXPECT_EQ(image_error_message(Error("HTTP status 500").context("send request")), fallback);
  // "Png" does not match the "PNG" subject, which shows the match is case-sensitive.
  EXPECT_EQ(image_error_message(Error("the Png was short")), fallback);  // case-sensitive
  for (const char* subject : {"prompt", "cost acknowledgement", "output", "safety limit", "PNG"}) {
    const std::string message = std::string("bad ") + subject + " here";
    EXPECT_EQ(image_error_message(Error(message)), message);
  }
}

// Covers one full lifecycle on a single vault, so each step sees the state the previous step left.
TEST(CredOpenAiCommands, StoreCheckDelete) {
  MemoryVault v;
  const std::string key = "sk-test-0123456789abcdef";
  EXPECT_EQ(check_openai_api_key(v), false);
  EXPECT_EQ(store_openai_api_key(v, "sk-short").error().text(), "OpenAI API key format is invalid");
  // The short key is refused before any store call, so the only recorded call is the read made by
  // the first check.
  EXPECT_TRUE(v.calls().size() == 1);  // only the check's read
  // Surrounding blanks and the CRLF are trimmed before storing, as the raw entry read back shows.
  ASSERT_TRUE(store_openai_api_key(v, "  " + key + "\r\n"));
  EXPECT_EQ(v.raw("provider:openai"), key);
  EXPECT_EQ(check_openai_api_key(v), true);
  ASSERT_TRUE(delete_openai_api_key(v));
  EXPECT_EQ(check_openai_api_key(v), false);
  // Deleting an entry that is already gone counts as a failure, not a quiet success.
  EXPECT_EQ(delete_openai_api_key(v).error().text(), "Could not delete the OpenAI API key from the credential vault");
}

// "sk-" plus 1,277 letters is 1,280 bytes and fits; one more byte passes the form check but the
// vault refuses it. The refused store leaves the earlier value in place.
TEST(CredOpenAiCommands, VaultFailuresBecomeTheirOwnSentences) {
  MemoryVault v;
  // Passes the form check, refused by the vault beyond 1,280 UTF-16 units.
  EXPECT_TRUE(store_openai_api_key(v, "sk-" + std::string(1277, 'a')));
  EXPECT_EQ(store_openai_api_key(v, "sk-" + std::string(1278, 'b')).error().text(),
            "Could not store the OpenAI API key in the credential vault");
  EXPECT_EQ(v.raw("provider:openai"), "sk-" + std::string(1277, 'a'));

  v.throw_on(Op::store, "provider:openai", 1);
  EXPECT_EQ(store_openai_api_key(v, "sk-test-0123456789abcdef").error().text(), "Credential storage task failed");
  v.throw_on(Op::read, "provider:openai", 1);
  EXPECT_EQ(check_openai_api_key(v).error().text(), "Credential check task failed");
  v.throw_on(Op::remove, "provider:openai", 1);
  EXPECT_EQ(delete_openai_api_key(v).error().text(), "Credential deletion task failed");
  // A read the vault answers with no_access makes the check report false, not an error, while only
  // a thrown read becomes "Credential check task failed".
  v.fail(Op::read, "provider:openai", vault::no_access("locked"), 1);
  EXPECT_EQ(check_openai_api_key(v), false);  // never a rejection for a vault failure
}

// A keyring that cannot be reached or is locked is named with what to do about it; a keyring that
// answered with some other error is not.
TEST(CredStoreFailures, AnUnreachableOrLockedKeyringAddsTheHint) {
  // The hint is appended straight after the command's sentence, so the sentence itself carries no
  // final full stop.
  const std::string hint =
      ". Make sure the desktop's keyring (a Secret Service such as GNOME Keyring or KWallet) is running and "
      "unlocked, then try again.";
  struct Case {
    const char* account;
    std::string sentence;
    Result<void> (*store)(vault::Vault&, std::string);
  };
  const std::vector<Case> cases = {
      {"provider:openai", "Could not store the OpenAI API key in the credential vault",
       [](vault::Vault& v, std::string key) { return store_openai_api_key(v, std::move(key)); }},
      {"provider:runware", "Could not store Runware API key in the credential vault", store_runware_api_key},
      {"provider:runpod:api-key", "Could not store Runpod API key in the credential vault", store_runpod_api_key},
  };
  for (const auto& c : cases) {
    MemoryVault v;
    const std::string key = "sk-test-0123456789abcdef";
    // An unreachable D-Bus session and a locked collection are both no_access failures and get the
    // hint. The platform_failure case shows that other vault errors get the bare sentence.
    v.fail(Op::store, c.account, vault::no_access("Cannot autolaunch D-Bus without X11 $DISPLAY"), 1);
    EXPECT_EQ(c.store(v, key).error().text(), c.sentence + hint) << c.account;
    v.fail(Op::store, c.account, vault::no_access("Cannot create an item in a locked collection"), 1);
    EXPECT_EQ(c.store(v, key).error().text(), c.sentence + hint) << c.account;
    v.fail(Op::store, c.account, vault::platform_failure("disk"), 1);
    EXPECT_EQ(c.store(v, key).error().text(), c.sentence) << c.account;
    // None of the three failed stores leaves an entry behind.
    EXPECT_EQ(v.size(), 0u);
  }
}

// The Runware and RunPod commands share the wrappers and differ in account, label and reply.
struct SharedFamily {
  const char* account;
  const char* label;
  Result<void> (*store)(vault::Vault&, std::string);
  Result<bool> (*check)(vault::Vault&);
  Result<void> (*remove)(vault::Vault&);
};

class CredSharedKeyCommands : public ::testing::TestWithParam<SharedFamily> {};

// The shared rules apply to both families. A value needs at least 16 bytes after trimming, no
// blank inside and at most 2,048 bytes. Every refusal happens before the vault is touched, which
// the empty vault afterwards shows.
TEST_P(CredSharedKeyCommands, StoreCheckDeleteWithTexts) {
  const SharedFamily f = GetParam();
  const std::string label = f.label;
  MemoryVault v;
  EXPECT_EQ(f.check(v), false);
  EXPECT_EQ(f.store(v, "0123456789abcde").error().text(), label + " is not valid");
  EXPECT_EQ(f.store(v, "0123456789 abcdef").error().text(), label + " is not valid");
  EXPECT_EQ(f.store(v, std::string(2049, 'k')).error().text(), label + " is not valid");
  EXPECT_EQ(v.size(), 0u);
  ASSERT_TRUE(f.store(v, "  0123456789abcdef\n"));
  EXPECT_EQ(v.raw(f.account), "0123456789abcdef");
  EXPECT_EQ(f.check(v), true);
  // A failed store keeps the previously stored value rather than clearing it.
  v.fail(Op::store, f.account, vault::platform_failure("x"), 1);
  EXPECT_EQ(f.store(v, "fedcba9876543210").error().text(),
            "Could not store " + label + " in the credential vault");
  EXPECT_EQ(v.raw(f.account), "0123456789abcdef");
  ASSERT_TRUE(f.remove(v));
  EXPECT_EQ(f.check(v), false);
  EXPECT_EQ(f.remove(v).error().text(), "Could not delete " + label + " from the credential vault");
  // A thrown read here becomes "Credential access task failed", unlike the OpenAI check's own
  // "Credential check task failed".
  v.throw_on(Op::read, f.account, 1);
  EXPECT_EQ(f.check(v).error().text(), "Credential access task failed");
}

// The name generator derives each instance's test name from its account, so the two families
// report separately.
INSTANTIATE_TEST_SUITE_P(
    Cred, CredSharedKeyCommands,
    ::testing::Values(SharedFamily{"provider:runware", "Runware API key", store_runware_api_key,
                                   check_runware_api_key, delete_runware_api_key},
                      SharedFamily{"provider:runpod:api-key", "Runpod API key", store_runpod_api_key,
                                   check_runpod_api_key, delete_runpod_api_key}),
    [](const auto& info) { return std::string(info.param.account).find("runware") != std::string::npos ? "Runware" : "Runpod"; });

}  // namespace
}  // namespace qv::credentials
