#pragma once
// A command-level test that runs qv-invoke (QV_INVOKE names the program) inside a keyring session
// of its own (dbus-run-session -- bash scripts/with-keyring.sh): skipped elsewhere, so a
// developer's own keyring is never touched, and failing with the reason when the session has no
// Secret Service. Test support only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace qv::testkit {

class KeyringInvokeTest : public ::testing::Test {
 protected:
  // A subclass's SetUp calls this first and returns when it skipped or failed
  // (IsSkipped() || HasFatalFailure()).
  void SetUp() override {
    if (std::getenv("QV_TEST_KEYRING") == nullptr)
      GTEST_SKIP() << "runs inside its own keyring: dbus-run-session -- bash scripts/with-keyring.sh (ctest does)";
    if (const char* why = std::getenv("QV_TEST_KEYRING_ERROR"); why != nullptr && *why != '\0')
      FAIL() << "the Secret Service test keyring is not available: " << why;
    const char* program = std::getenv("QV_INVOKE");
    ASSERT_NE(program, nullptr) << "QV_INVOKE names the qv-invoke program";
    program_ = program;
  }

  std::string program_;  // the qv-invoke program
};

}  // namespace qv::testkit
