#pragma once
// Runs qv-invoke against the fake Google with a private keyring (scripts/with-keyring.sh), a
// private data folder and an opener that records each address it is given; the test plays the
// browser itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/process.h"
#include "tests/kit/fake_google.h"
#include "tests/kit/fake_server.h"
#include "tests/kit/test_pki.h"

namespace qv::youtube::testing {

namespace fs = std::filesystem;

inline constexpr const char* kClientId = "1234567890-fake.apps.googleusercontent.com";
inline constexpr const char* kClientSecret = "GOCSPX-fake-secret";

// A qv-invoke call still running (the authorisation waits for the browser).
class RunningInvoke {
 public:
  explicit RunningInvoke(process::Child child);
  // Its one output line, without the line break, once it has ended.
  std::string finish();

 private:
  process::Child child_;
  int out_;
};

class YouTubeInvokeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // One call, waited for: "RESOLVE ..." or "REJECT ...".
  std::string invoke(const std::string& command, const std::string& args = "{}");
  std::unique_ptr<RunningInvoke> start(const std::string& command, const std::string& args = "{}");

  // Addresses the opener was started with so far; waits until there are at least `count`.
  std::vector<std::string> opened(size_t count = 0);

  // The browser: GETs the consent address from the fake and gives the redirect's Location.
  std::string consent(const std::string& url);
  // Sends `request` to the listener at 127.0.0.1:`port` and gives the reply.
  // A connection to the sign-in listener on 127.0.0.1 (the socket, or -1).
  static int connect_to_listener(uint16_t port);
  static std::string send_to_listener(uint16_t port, const std::string& request);
  // "GET <path and query of location> HTTP/1.1 ..." for a redirect to the listener.
  static std::string callback_request(const std::string& location);
  static uint16_t port_of(const std::string& location);

  // The vault, as the studio sees it.
  void store_client();
  void plant_tokens(const std::string& text);
  std::optional<std::string> saved_tokens();
  void forget_all();

  static int64_t now_seconds();

  static inline fs::path folder_;
  std::unique_ptr<testkit::FakeProviderServer> server_;
  std::unique_ptr<testkit::FakeGoogle> google_;
  fs::path dir_;
};

}  // namespace qv::youtube::testing
