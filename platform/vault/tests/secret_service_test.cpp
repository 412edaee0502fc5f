/*
 * Exercises the Secret Service vault against a real keyring through libsecret. Each fixture test
 * gets a service name of its own and builds a vault for it in SetUp, where QV_NEED_REAL_KEYRING
 * skips or fails the test before its body runs. TearDown removes the three accounts the tests use.
 * Some tests cross-check entries with the secret-tool command, which finds them by the same
 * service and account attributes, and the last test re-runs this binary in a child process with an
 * unreachable session bus.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/vault/tests/real_keyring.h"
#include "platform/vault/vault_secret_service.h"

extern char** environ;

namespace qv::vault {
namespace {

using testing::run_output;

class SecretService : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = testing::unique_test_service();
    vault_ = make_secret_service_vault(service_);
    // The probe needs a vault, so the service name and vault come first; a skip or failure here
    // ends SetUp before the test body runs.
    QV_NEED_REAL_KEYRING(*vault_);
  }
  void TearDown() override {
    if (vault_) {
      // Results are ignored because most tests leave some of these accounts absent, and removing
      // those gives no_entry.
      for (const char* account : {"provider:runware", "provider:openai", "shared"}) (void)vault_->remove(account);
    }
  }
  std::string lookup_with_secret_tool(const std::string& account) {
    // Standard error is discarded, so a missing item yields empty output rather than an error
    // message.
    return run_output("secret-tool lookup service '" + service_ + "' account '" + account + "' 2>/dev/null");
  }

  std::string service_;
  std::unique_ptr<Vault> vault_;
};

TEST_F(SecretService, StoreReadReplaceDelete) {
  Vault& v = *vault_;
  // A fresh service has no entry yet, so the first read is no_entry with its fixed sentence.
  EXPECT_EQ(v.read("provider:runware").error().kind, FailureKind::no_entry);
  EXPECT_EQ(v.read("provider:runware").error().text, "No matching entry found in secure storage");

  // Leading spaces and the trailing newline must survive unchanged.
  ASSERT_TRUE(v.store("provider:runware", "  first value\n"));
  EXPECT_EQ(v.read("provider:runware"), "  first value\n");  // exactly as stored
  ASSERT_TRUE(v.store("provider:runware", "second-\xC3\xA9-value"));
  EXPECT_EQ(v.read("provider:runware"), "second-\xC3\xA9-value");

  ASSERT_TRUE(v.remove("provider:runware"));
  EXPECT_EQ(v.read("provider:runware").error().kind, FailureKind::no_entry);
  // Removing an entry that is already gone is no_entry, not a success.
  auto again = v.remove("provider:runware");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, FailureKind::no_entry);
}

TEST_F(SecretService, EntriesAreSharedWithOtherToolsByServiceAndAccount) {
  ASSERT_TRUE(vault_->store("provider:openai", "sk-from-the-program-1234"));
  EXPECT_EQ(lookup_with_secret_tool("provider:openai"), "sk-from-the-program-1234");

  // Written by another tool: seen by the next read, nothing is cached.
  run_output("printf 'written-elsewhere' | secret-tool store --label=x service '" + service_ +
             "' account provider:openai 2>/dev/null");
  // The value secret-tool wrote under the same attributes has replaced the program's value.
  EXPECT_EQ(vault_->read("provider:openai"), "written-elsewhere");
  run_output("secret-tool clear service '" + service_ + "' account provider:openai 2>/dev/null");
  EXPECT_EQ(vault_->read("provider:openai").error().kind, FailureKind::no_entry);
}

TEST_F(SecretService, AnotherServiceIsAnotherEntry) {
  auto other = make_secret_service_vault(service_ + ".other");
  ASSERT_TRUE(vault_->store("provider:runware", "mine"));
  // The other vault differs only in its service name, so neither its read nor its remove finds the
  // first vault's entry.
  EXPECT_EQ(other->read("provider:runware").error().kind, FailureKind::no_entry);
  EXPECT_EQ(other->remove("provider:runware").error().kind, FailureKind::no_entry);
  EXPECT_EQ(vault_->read("provider:runware"), "mine");
}

TEST_F(SecretService, LongestSecretRoundTrips) {
  // 1280 ASCII characters are 1280 UTF-16 units, exactly kMaxSecretUtf16Units; one more is
  // too_long and leaves the stored value in place.
  const std::string longest(1280, 'k');
  ASSERT_TRUE(vault_->store("provider:runware", longest));
  EXPECT_EQ(vault_->read("provider:runware"), longest);
  EXPECT_EQ(vault_->store("provider:runware", longest + "k").error().kind, FailureKind::too_long);
  EXPECT_EQ(vault_->read("provider:runware"), longest);
}

TEST_F(SecretService, ParallelJobsEachSeeAWholeValue) {
  std::vector<std::thread> threads;
  // One counter per thread, so threads never write the same element.
  std::vector<int> bad(6, 0);
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([this, t, &bad] {
      for (int i = 0; i < 5; ++i) {
        if (!vault_->store("shared", "value-" + std::to_string(t))) ++bad[t];
        auto read = vault_->read("shared");
        // Any thread's value may win the race; the check is only that a read returns a whole value
        // of the form value-N.
        if (!read || read->rfind("value-", 0) != 0) ++bad[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int b : bad) EXPECT_EQ(b, 0);
}

// Without a session bus the store cannot be reached at all: no access. Runs in a child process so
// that this process's own connection is not involved.
TEST(SecretServiceUnreachable, NoBusIsNoAccess) {
  if (const char* mode = std::getenv("QV_VAULT_TEST_CHILD"); mode != nullptr) {
    auto vault = make_secret_service_vault("com.quorvane.studio.test-unreachable");
    auto read = vault->read("provider:openai");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, FailureKind::no_access) << read.error().text;
    EXPECT_EQ(read.error().text.rfind("Couldn't access platform secure storage: ", 0), 0u);
    EXPECT_EQ(vault->remove("provider:openai").error().kind, FailureKind::no_access);
    EXPECT_EQ(vault->store("provider:openai", "v").error().kind, FailureKind::no_access);
    return;
  }
  // The child gets only these variables: the marker that selects the child branch, a bus address
  // that cannot be connected to, a HOME that does not exist and a plain PATH.
  std::vector<std::string> env = {"QV_VAULT_TEST_CHILD=1",
                                  "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quorvane-test-bus",
                                  "HOME=/nonexistent", "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=SecretServiceUnreachable.NoBusIsNoAccess";
  // The child runs this same binary filtered to this one test, so it takes the branch above and
  // returns after its checks.
  std::vector<char*> argv = {self.data(), filter.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // A zero exit status means every check in the child passed.
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child test failed; run it with QV_VAULT_TEST_CHILD=1";
}

}  // namespace
}  // namespace qv::vault
