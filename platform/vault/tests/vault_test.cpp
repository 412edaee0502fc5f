/*
 * Checks the limit, encoding and failure-text rules that Vault applies around its store, using
 * MemoryVault. MemoryVault keeps entries in memory, logs each call that reaches it and can inject
 * failures or exceptions. Its call log shows whether a check stopped a call before the store,
 * because refused calls leave the log unchanged.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/vault/memory_vault.h"

namespace qv::vault {
namespace {

// Concatenates unit `times` times; with a multibyte unit this builds secrets whose byte length and
// UTF-16 length differ.
std::string repeat(std::string_view unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

TEST(VaultLimits, SecretIsMeasuredInUtf16Units) {
  MemoryVault vault;
  const std::string emoji = "\xF0\x9F\x98\x80";  // one scalar, four bytes, two UTF-16 units
  const std::string e_acute = "\xC3\xA9";          // two bytes, one UTF-16 unit
  struct Case {
    std::string secret;
    bool fits;
  };
  // Worked limits: 1280 'a' is 1280 units and fits, and 1281 does not. 1280 two-byte characters
  // are 2560 bytes but still 1280 units. 640 four-byte characters take two units each, 1280 units.
  // 1279 'a' plus one of them is 1281 units and is refused.
  const std::vector<Case> cases = {
      {repeat("a", 1280), true},
      {repeat("a", 1281), false},
      {repeat(e_acute, 1280), true},  // 2,560 bytes but 1,280 units
      {repeat(emoji, 640), true},
      {repeat("a", 1279) + emoji, false},
  };
  for (const auto& c : cases) {
    auto stored = vault.store("provider:runware", c.secret);
    EXPECT_EQ(stored.has_value(), c.fits) << c.secret.size();
    if (!c.fits) {
      EXPECT_EQ(stored.error().kind, FailureKind::too_long);
      // The reported limit is 2560 because the secret limit is given as twice the unit count.
      EXPECT_EQ(stored.error().text,
                "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
    }
  }
}

TEST(VaultLimits, RefusedStoreLeavesTheEntryAndNeverReachesTheStore) {
  MemoryVault vault;
  ASSERT_TRUE(vault.store("provider:runware", "old-value"));
  EXPECT_FALSE(vault.store("provider:runware", std::string(1281, 'x')));
  EXPECT_EQ(vault.raw("provider:runware"), "old-value");
  // Only the first store reaches the backing store; the refused one is stopped by the length check
  // and leaves the old value.
  EXPECT_EQ(vault.calls(), std::vector<std::string>{"store provider:runware"});
}

TEST(VaultLimits, LongAccountsAreRefusedBeforeTheStore) {
  MemoryVault vault("com.quorvane.studio");
  const std::string account(514, 'a');
  // A 514-byte account is one over kMaxUserBytes, so all three calls fail on the user limit before
  // any call is logged.
  for (auto failure : {vault.read(account).error(), vault.remove(account).error(),
                       vault.store(account, "v").error()}) {
    EXPECT_EQ(failure.kind, FailureKind::too_long);
    EXPECT_EQ(failure.text, "Attribute 'user' is longer than platform limit of 513 chars");
  }
  EXPECT_TRUE(vault.calls().empty());
  // 513 bytes is exactly at the limit, so this read reaches the store and finds nothing.
  EXPECT_FALSE(vault.read(std::string(513, 'a')).has_value());  // addressed: no entry
  EXPECT_EQ(vault.calls().size(), 1u);
}

TEST(VaultRead, BytesThatAreNotUtf8AreBadEncoding) {
  MemoryVault vault;
  // set_raw writes past store's checks, so only read's UTF-8 test can catch these bytes.
  vault.set_raw("provider:runpod:api-key", std::string("\xFF\xFE k", 4));
  auto read = vault.read("provider:runpod:api-key");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, FailureKind::bad_encoding);
  EXPECT_EQ(read.error().text, "Data is not UTF-8 encoded");
}

TEST(VaultRead, SecretComesBackExactlyAsStored) {
  MemoryVault vault;
  const std::string secret = "  spaced \n value with \xC3\xA9 and a NUL \0 inside ";
  const std::string with_nul(secret.data(), secret.size());
  ASSERT_TRUE(vault.store("provider:youtube:tokens", with_nul));
  EXPECT_EQ(vault.read("provider:youtube:tokens"), with_nul);
}

TEST(VaultFailures, TextsOfEveryKind) {
  EXPECT_EQ(no_entry().text, "No matching entry found in secure storage");
  EXPECT_EQ(no_access("no bus").text, "Couldn't access platform secure storage: no bus");
  EXPECT_EQ(platform_failure("boom").text, "Platform secure storage failure: boom");
  EXPECT_EQ(bad_encoding().text, "Data is not UTF-8 encoded");
}

TEST(MemoryVault, MissingEntriesAndInjections) {
  MemoryVault vault;
  EXPECT_EQ(vault.read("a").error().kind, FailureKind::no_entry);
  EXPECT_EQ(vault.remove("a").error().kind, FailureKind::no_entry);

  // A count of 1 makes the injected failure apply to a single store call.
  vault.fail(MemoryVault::Op::store, "a", platform_failure("disk"), 1);
  EXPECT_EQ(vault.store("a", "v").error().text, "Platform secure storage failure: disk");
  EXPECT_FALSE(vault.raw("a"));
  EXPECT_TRUE(vault.store("a", "v"));  // the injection was used up
  EXPECT_EQ(vault.read("a"), "v");

  vault.throw_on(MemoryVault::Op::read, "a");
  // throw_on stays in force across calls until clear_injections.
  EXPECT_THROW((void)vault.read("a"), std::runtime_error);
  EXPECT_THROW((void)vault.read("a"), std::runtime_error);
  vault.clear_injections();
  EXPECT_EQ(vault.read("a"), "v");
  EXPECT_TRUE(vault.remove("a"));
  EXPECT_EQ(vault.size(), 0u);
}

TEST(MemoryVault, ParallelCallsKeepOneValuePerEntry) {
  MemoryVault vault;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&vault, t] {
      for (int i = 0; i < 200; ++i) {
        (void)vault.store("shared", "value-" + std::to_string(t));
        (void)vault.read("shared");
      }
    });
  }
  for (auto& th : threads) th.join();
  auto value = vault.read("shared");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->rfind("value-", 0), 0u);
  // Eight threads each make 200 stores and 200 reads, 3200 logged calls, plus the final read.
  EXPECT_EQ(vault.calls().size(), 8u * 400u + 1u);
}

}  // namespace
}  // namespace qv::vault
