/*
 * Support code for the end-to-end tests, which run each command in a separate qv-invoke process
 * and read its one-line RESOLVE or REJECT answer. SetUp gives each test its own folder, an opener
 * script that logs every address it is asked to open, network settings aimed at the
 * FakeProviderServer, and empty YouTube vault entries. Helpers then play the browser: consent
 * fetches Google's redirect, and the callback is sent to the listener's port. Vault helpers plant
 * and read the saved record directly. TearDown clears the entries and environment again.
 */
#include "apps/desktop/youtube/tests/invoke_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "apps/desktop/net/http_client.h"
#include "apps/desktop/net/test_hooks.h"
#include "apps/desktop/provider_credentials/vault_access.h"
#include "tests/kit/provider_seam.h"

namespace qv::youtube::testing {

using namespace std::chrono_literals;

RunningInvoke::RunningInvoke(process::Child child) : child_(std::move(child)), out_(child_.take_stdout()) {}

// Reads the child's output, keeping at most 1 << 20 bytes, then reaps the process. Trailing
// newlines are stripped so answers compare as bare lines.
std::string RunningInvoke::finish() {
  auto out = process::read_pipe_tail(out_, 1 << 20);
  (void)child_.wait();
  std::string text = out ? *out : "(no output)";
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

void YouTubeInvokeTest::SetUpTestSuite() {
  // The process id in the folder name keeps concurrent test runs apart. remove_all clears any
  // folder left by an earlier run with the same id.
  folder_ = fs::temp_directory_path() / ("qv-youtube-" + std::to_string(::getpid()));
  fs::remove_all(folder_);
}

void YouTubeInvokeTest::TearDownTestSuite() { fs::remove_all(folder_); }

void YouTubeInvokeTest::SetUp() {
  // Without a private keyring the whole test is skipped, so a desktop's real Secret Service is
  // never touched.
  if (std::getenv("QV_TEST_KEYRING") == nullptr)
    GTEST_SKIP() << "needs a private Secret Service: run inside dbus-run-session -- bash scripts/with-keyring.sh";
  if (const char* why = std::getenv("QV_TEST_KEYRING_ERROR")) FAIL() << "keyring set-up failed: " << why;
  // The counter gives each test in the run its own case-N folder, so opened.txt and the data
  // directory start empty.
  static int counter = 0;
  dir_ = folder_ / ("case-" + std::to_string(++counter));
  fs::create_directories(dir_ / "data");
  server_ = std::make_unique<testkit::FakeProviderServer>(testkit::shared_test_pki());
  google_ = std::make_unique<testkit::FakeGoogle>(*server_, dir_ / "google");
  const fs::path opener = dir_ / "opener.sh";
  // The script appends its first argument as one line to opened.txt. opened() reads that file
  // back.
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (dir_ / "opened.txt").string() << "'\n";
  // owner_all (0700) makes the script executable, which the opener needs.
  fs::permissions(opener, fs::perms::owner_all);
  ::setenv("QUORVANE_TEST_URL_OPENER", opener.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
  ::unsetenv("QUORVANE_TEST_TIME_SCALE");
  // Points connections at the test server. forget_all then makes every test begin with no YouTube
  // client or tokens in the vault.
  testkit::NetworkSeam::point_at(server_->connect_to());
  forget_all();
}

void YouTubeInvokeTest::TearDown() {
  // A null server means SetUp skipped or failed before creating it, so there is nothing to undo.
  if (!server_) return;
  forget_all();
  google_.reset();
  server_.reset();
  for (const char* name : {"QUORVANE_TEST_CONNECT_TO", "QUORVANE_TEST_CA_FILE", "QUORVANE_TEST_URL_OPENER",
                           "QUORVANE_TEST_TIME_SCALE", "XDG_DATA_HOME"})
    ::unsetenv(name);
  // Reloads the network hooks after the environment is cleared, so later tests do not keep this
  // server's settings.
  net::reload_test_hooks();
}

std::string YouTubeInvokeTest::invoke(const std::string& command, const std::string& args) {
  // Blocks until the child exits.
  return start(command, args)->finish();
}

std::unique_ptr<RunningInvoke> YouTubeInvokeTest::start(const std::string& command, const std::string& args) {
  process::SpawnSpec spec;
  spec.program = QV_INVOKE_PATH;
  spec.args = {command, args};
  spec.out = process::Stream::pipe;
  auto child = process::spawn(spec);
  // A failure to start throws rather than returning text, so the test aborts instead of comparing
  // an answer.
  if (!child) throw std::runtime_error("qv-invoke did not start: " + child.error().text());
  return std::make_unique<RunningInvoke>(std::move(*child));
}

std::vector<std::string> YouTubeInvokeTest::opened(size_t count) {
  std::vector<std::string> lines;
  // The opener runs detached from qv-invoke; give it time to write (generous bound, not a timing check).
  for (int tries = 0; tries < 6000; ++tries) {
    lines.clear();
    std::ifstream in(dir_ / "opened.txt");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (lines.size() >= count) break;
    std::this_thread::sleep_for(50ms);
  }
  return lines;
}

std::string YouTubeInvokeTest::consent(const std::string& url) {
  // The redirect is not followed: its Location header, pointing at the loopback callback, is the
  // result.
  auto client = net::HttpClient::create(net::ClientOptions{.total_timeout = 20s});
  net::Request request;
  request.url = url;
  auto response = client->send(request);
  // Failures come back as text, so the caller's prefix assertion prints them.
  if (!response) return "consent failed: " + response.error().text();
  return response->header("location").value_or("no location (status " + std::to_string(response->status) + ")");
}

uint16_t YouTubeInvokeTest::port_of(const std::string& location) {
  const std::string prefix = "http://127.0.0.1:";
  if (!location.starts_with(prefix)) return 0;
  return static_cast<uint16_t>(std::stoi(location.substr(prefix.size())));
}

std::string YouTubeInvokeTest::callback_request(const std::string& location) {
  const size_t path = location.find('/', std::string("http://").size());
  return "GET " + location.substr(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test-browser\r\n\r\n";
}

int YouTubeInvokeTest::connect_to_listener(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  // Returns the connected descriptor, which the caller must close. On any failure it closes what
  // it opened and returns -1.
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

std::string YouTubeInvokeTest::send_to_listener(uint16_t port, const std::string& request) {
  const int fd = connect_to_listener(port);
  std::string reply;
  // An empty reply means the connection failed.
  if (fd < 0) return reply;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return reply;
}

void YouTubeInvokeTest::store_client() {
  ASSERT_EQ(invoke("store_youtube_oauth_client",
                   std::string("{\"clientId\":\"") + kClientId + "\",\"clientSecret\":\"" + kClientSecret + "\"}"),
            "RESOLVE null");
}

void YouTubeInvokeTest::plant_tokens(const std::string& text) {
  // Writes the text straight into the token entry, bypassing the command. The text need not be a
  // valid record.
  ASSERT_TRUE(credentials::store_secret(credentials::kYouTubeTokensAccount, text).has_value());
}

std::optional<std::string> YouTubeInvokeTest::saved_tokens() {
  auto text = credentials::read_secret(credentials::kYouTubeTokensAccount);
  if (!text) return std::nullopt;
  return *text;
}

void YouTubeInvokeTest::forget_all() {
  // Delete failures are ignored because an entry may not exist.
  for (auto account : {credentials::kYouTubeTokensAccount, credentials::kYouTubeClientIdAccount,
                       credentials::kYouTubeClientSecretAccount})
    (void)credentials::delete_secret(account);
}

int64_t YouTubeInvokeTest::now_seconds() {
  // Wall-clock seconds since the epoch, the same scale as the saved expires_at.
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace qv::youtube::testing
