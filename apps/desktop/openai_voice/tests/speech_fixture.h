/*
 * Sets up a shared test PKI once per suite, in a folder named by process id, and deletes it in
 * TearDownTestSuite. Each test then gets a fresh folder named by process id and test name, a fake
 * server and speech fake built on that PKI, and environment variables that send the network layer
 * to the server. TearDown clears those variables and reloads the hooks so no later test inherits
 * them. A test that replaces server_ must call point_network_at again, because the connect address
 * comes from the server.
 */
#pragma once
// A fake speech endpoint on 127.0.0.1 with its test CA, the network layer pointed at it, and a
// scratch folder per test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "apps/desktop/net/endpoints/openai.h"
#include "apps/desktop/net/http_client.h"
#include "apps/desktop/net/test_hooks.h"
#include "tests/kit/fake_openai_speech.h"
#include "tests/kit/fake_server.h"
#include "tests/kit/test_pki.h"

namespace qv::voice::testing {

namespace fs = std::filesystem;

inline const std::string kTestKey = "sk-test-0123456789abcdefghijklmnop";

class SpeechFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the name keeps test processes running at the same time out of each other's
    // folders.
    pki_root_ = fs::temp_directory_path() / ("qv-voice-pki-" + std::to_string(::getpid()));
    pki_ = new testkit::TestPki(testkit::make_test_pki(pki_root_, testkit::provider_host_names()));
  }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
    fs::remove_all(pki_root_);
  }

  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("qv-voice-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clearing first removes anything a previous run with the same process id and test name left
    // behind.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    server_ = std::make_unique<testkit::FakeProviderServer>(*pki_);
    speech_ = std::make_unique<testkit::FakeOpenAiSpeech>(*server_);
    speech_->set_gather_window(std::chrono::milliseconds(0));
    point_network_at(server_->connect_to());
  }
  void TearDown() override {
    // Released in reverse order of construction: the speech fake goes before the server it was
    // built on.
    speech_.reset();
    server_.reset();
    ::unsetenv("QUORVANE_TEST_CONNECT_TO");
    ::unsetenv("QUORVANE_TEST_CA_FILE");
    net::reload_test_hooks();
    fs::remove_all(folder_);
  }

  // The hooks are reloaded after the variables change, so the network layer sees the new address
  // and CA file on the next request.
  static void point_network_at(const std::string& connect_to) {
    ::setenv("QUORVANE_TEST_CONNECT_TO", connect_to.c_str(), 1);
    ::setenv("QUORVANE_TEST_CA_FILE", pki_->ca_cert.c_str(), 1);
    net::reload_test_hooks();
  }

  static net::HttpClient client() {
    net::ClientOptions options;
    options.connect_timeout = std::chrono::seconds(15);
    options.total_timeout = std::chrono::seconds(120);
    return *net::HttpClient::create(options);
  }

  static std::string api_base() { return std::string(net::openai::kApiBase); }

  // Shared by every test in the suite; only SetUpTestSuite creates it and only TearDownTestSuite
  // deletes it.
  static inline testkit::TestPki* pki_ = nullptr;
  static inline fs::path pki_root_;
  fs::path folder_;
  std::unique_ptr<testkit::FakeProviderServer> server_;
  std::unique_ptr<testkit::FakeOpenAiSpeech> speech_;
};

}  // namespace qv::voice::testing
