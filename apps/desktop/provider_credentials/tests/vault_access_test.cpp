/*
 * Tests the vault primitives, the secret text check and the labelled wrappers against MemoryVault.
 * The primitives store and read secrets byte for byte and prefix vault errors with the operation.
 * The wrappers trim and validate, then replace vault errors with a sentence that names the label.
 * ScopedVault swaps in the vault used by the overloads that take no vault argument.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/desktop/provider_credentials/vault_access.h"
#include "platform/vault/memory_vault.h"

namespace qv::credentials {
namespace {

using vault::MemoryVault;
using Op = MemoryVault::Op;

// An error reads "operation: vault sentence", and messages() shows the same two layers as separate
// entries.
TEST(CredPrimitives, FailuresCarryTheOperationAroundTheVaultSentence) {
  MemoryVault v;
  EXPECT_EQ(read_secret(v, "provider:openai").error().text(),
            "read secret from operating-system credential vault: No matching entry found in secure storage");
  EXPECT_EQ(delete_secret(v, "provider:openai").error().text(),
            "delete secret from operating-system credential vault: No matching entry found in secure storage");
  v.fail(Op::store, "provider:openai", vault::no_access("no session"));
  EXPECT_EQ(store_secret(v, "provider:openai", "k").error().text(),
            "store secret in operating-system credential vault: Couldn't access platform secure storage: no session");
  // 1,281 ASCII bytes exceed the vault limit even though the primitive itself does no text check.
  EXPECT_EQ(store_secret(v, "provider:runware", std::string(1281, 'k')).error().messages(),
            (std::vector<std::string>{"store secret in operating-system credential vault",
                                      "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars"}));
  // An account too long to address fails before any vault call, with the sentence alone.
  EXPECT_EQ(read_secret(v, std::string(600, 'a')).error().text(),
            "Attribute 'user' is longer than platform limit of 513 chars");
}

// Unlike the wrappers, the primitives keep leading and trailing blanks.
TEST(CredPrimitives, SecretsTravelUnchanged) {
  MemoryVault v;
  ASSERT_TRUE(store_secret(v, "provider:youtube:tokens", "  {\"a\":1}\n"));
  EXPECT_EQ(read_secret(v, "provider:youtube:tokens"), "  {\"a\":1}\n");
  ASSERT_TRUE(delete_secret(v, "provider:youtube:tokens"));
  // A job account is the job id appended to the "provider:runpod:job:" prefix.
  EXPECT_EQ(runpod_job_account("ab12"), "provider:runpod:job:ab12");
}

// Calls made without a vault argument reach the scoped vault, and what they write stays in v after
// the scope ends.
TEST(CredPrimitives, CurrentVaultCanBeReplacedForATest) {
  MemoryVault v;
  {
    ScopedVault scoped(v);
    ASSERT_TRUE(store_secret("provider:runware", "runware-key-0123456"));
    EXPECT_EQ(read_runware_api_key_worker(), "runware-key-0123456");
    // With no OpenAI entry stored, the worker read yields no value.
    EXPECT_FALSE(read_openai_api_key_worker());
  }
  EXPECT_EQ(v.raw("provider:runware"), "runware-key-0123456");
}

// The minimum counts bytes, not characters: eight two-byte characters make 16 bytes and pass.
// Trimming happens before both bounds, so 2,048 bytes with a blank at each end pass. Any
// whitespace inside refuses, including a no-break space. A minimum of 0 accepts the empty string,
// and "   " trims to empty, which is below a minimum of 1.
TEST(CredValidateSecretText, Table) {
  const std::string two_byte = "\xC3\xA9";
  struct Case {
    std::string value;
    size_t minimum;
    bool ok;
  };
  std::string eight_two_byte;
  for (int i = 0; i < 8; ++i) eight_two_byte += two_byte;
  const std::vector<Case> cases = {
      {"0123456789abcde", 16, false},           // 15 bytes
      {"0123456789abcdef", 16, true},           // 16 bytes
      {eight_two_byte, 16, true},               // 8 characters, 16 bytes
      {"  0123456789abcdef \n", 16, true},      // trimmed first
      {"01234567 89abcdef", 16, false},         // space inside
      {"0123456789\xC2\xA0" "abcdef", 16, false},  // no-break space inside
      {std::string(2048, 'k'), 16, true},
      {std::string(2049, 'k'), 16, false},
      {" " + std::string(2048, 'k') + " ", 16, true},
      {"", 0, true},
      {"   ", 1, false},
  };
  for (const auto& c : cases) {
    auto result = validate_secret_text("Runware API key", c.value, c.minimum);
    EXPECT_EQ(result.has_value(), c.ok) << "[" << c.value.substr(0, 40) << "] min " << c.minimum;
    if (!result) {
      EXPECT_EQ(result.error().text(), "Runware API key is not valid");
    }
  }
}

// Only a present, non-blank, decodable entry counts. A missing entry, a blank entry, bytes that
// are not UTF-8, or a read refused with no_access all give false. Only a thrown read becomes an
// error.
TEST(CredWrappers, CheckIsTrueOnlyForAReadableNonBlankEntry) {
  MemoryVault v;
  EXPECT_EQ(check_vault_entry(v, "provider:runware"), false);
  v.set_raw("provider:runware", " \n\t ");
  EXPECT_EQ(check_vault_entry(v, "provider:runware"), false);
  v.set_raw("provider:runware", std::string("\xD8\x00", 2));  // left by a tool that wrote UTF-16
  EXPECT_EQ(check_vault_entry(v, "provider:runware"), false);
  v.set_raw("provider:runware", "x");
  EXPECT_EQ(check_vault_entry(v, "provider:runware"), true);
  v.fail(Op::read, "provider:runware", vault::no_access("locked"));
  EXPECT_EQ(check_vault_entry(v, "provider:runware"), false);
  v.throw_on(Op::read, "provider:openai");
  EXPECT_EQ(check_vault_entry(v, "provider:openai").error().text(), "Credential access task failed");
}

TEST(CredWrappers, StoreTestsThenStoresTheTrimmedValue) {
  MemoryVault v;
  // The value is trimmed on both sides before it is tested and stored.
  EXPECT_TRUE(store_vault_entry(v, "\n runware-key-0123456 \t", "provider:runware", "Runware API key", 16));
  EXPECT_EQ(v.raw("provider:runware"), "runware-key-0123456");

  // A refused value starts no job and leaves the entry as it was.
  EXPECT_EQ(store_vault_entry(v, "short", "provider:runware", "Runware API key", 16).error().text(),
            "Runware API key is not valid");
  EXPECT_EQ(v.raw("provider:runware"), "runware-key-0123456");
  // The refused value made no call, so the single recorded call is the earlier store.
  EXPECT_EQ(v.calls().size(), 1u);

  // Passes the text test, but the vault refuses more than 1,280 UTF-16 units.
  EXPECT_EQ(store_vault_entry(v, std::string(1281, 'k'), "provider:runware", "Runware API key", 16).error().text(),
            "Could not store Runware API key in the credential vault");
  EXPECT_EQ(v.raw("provider:runware"), "runware-key-0123456");

  // A returned vault failure and a thrown one give different sentences.
  v.fail(Op::store, "provider:runware", vault::platform_failure("disk"), 1);
  EXPECT_EQ(store_vault_entry(v, "runware-key-9999999", "provider:runware", "Runware API key", 16).error().text(),
            "Could not store Runware API key in the credential vault");
  v.throw_on(Op::store, "provider:runware", 1);
  EXPECT_EQ(store_vault_entry(v, "runware-key-9999999", "provider:runware", "Runware API key", 16).error().text(),
            "Credential storage task failed");
}

// Deleting a missing entry is reported with the label, the same way as any other failed delete.
TEST(CredWrappers, DeleteNamesTheLabelAndCountsAMissingEntryAsAFailure) {
  MemoryVault v;
  EXPECT_EQ(delete_vault_entry(v, "provider:runware", "Runware API key").error().text(),
            "Could not delete Runware API key from the credential vault");
  v.set_raw("provider:runware", "k");
  EXPECT_TRUE(delete_vault_entry(v, "provider:runware", "Runware API key"));
  EXPECT_FALSE(v.raw("provider:runware"));
  v.throw_on(Op::remove, "provider:runware");
  EXPECT_EQ(delete_vault_entry(v, "provider:runware", "Runware API key").error().text(),
            "Credential deletion task failed");
}

// A missing entry or bytes that do not decode count as unavailable. A present entry that is blank,
// or has blanks inside once trimmed, counts as invalid. A valid entry is returned untrimmed,
// exactly as stored.
TEST(CredLoadRunpodApiKey, Outcomes) {
  MemoryVault v;
  EXPECT_EQ(load_runpod_api_key(v).error().text(), "Runpod API key is not available in the credential vault");
  v.set_raw("provider:runpod:api-key", std::string("\xFF\xFE", 2));
  EXPECT_EQ(load_runpod_api_key(v).error().text(), "Runpod API key is not available in the credential vault");
  v.set_raw("provider:runpod:api-key", "   ");
  EXPECT_EQ(load_runpod_api_key(v).error().text(), "Runpod API key is not valid");
  v.set_raw("provider:runpod:api-key", "runpod key 0123456789");
  EXPECT_EQ(load_runpod_api_key(v).error().text(), "Runpod API key is not valid");
  // Stored by another tool with blanks around it: loads with them.
  v.set_raw("provider:runpod:api-key", " rpa_0123456789abcdef \n");
  EXPECT_EQ(load_runpod_api_key(v), " rpa_0123456789abcdef \n");
  v.throw_on(Op::read, "provider:runpod:api-key");
  EXPECT_EQ(load_runpod_api_key(v).error().text(), "Credential access task failed");
}

}  // namespace
}  // namespace qv::credentials
