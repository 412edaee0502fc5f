#pragma once
// A stateful fake of Google for YouTube publishing: the consent page (answers with the redirect a
// browser would follow), the token endpoint (code exchange with PKCE and redirect checks, refresh),
// the channel list, the resumable video upload (sessions, chunks assembled into a file per session)
// and the thumbnail. Test support only; it lives on a FakeProviderServer on 127.0.0.1.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tests/kit/fake_server.h"

namespace qv::testkit {

// A scripted answer for one chunk PUT, used instead of the normal handling.
struct FakeChunkAnswer {
  int status = 503;  // 0: handled normally
  std::optional<uint64_t> keep_through;  // with 308: bytes stored up to and including this offset
  bool drop = false;                     // send the headers, then close without a body
};

struct FakeGoogleSettings {
  // Consent: the code handed out, or an error name in its place.
  std::string code = "4/0AfakeAuthorizationCode";
  std::optional<std::string> consent_error;
  // Code exchange.
  int token_status = 200;
  std::optional<std::string> token_body;  // replaces the computed answer
  std::string access_token = "ya29.fake-access-1";
  std::optional<std::string> refresh_token = "1//fake-refresh-1";
  int64_t expires_in = 3599;
  // Refresh.
  int refresh_status = 200;
  std::optional<std::string> refresh_body;
  std::string refreshed_access_token = "ya29.fake-access-2";
  int64_t refreshed_expires_in = 3599;
  std::optional<std::string> rotated_refresh_token;  // handed out (and required next) when set
  // Channels.
  int channels_status = 200;
  std::optional<std::string> channels_body;
  std::string channel_id = "UCfakeChannel000000000001";
  std::string channel_title = "Fake Channel";
  // Upload.
  int session_status = 200;
  std::optional<std::string> session_location;  // replaces the fake's own; "" sends none
  std::deque<FakeChunkAnswer> chunk_script;     // consumed one per PUT
  std::optional<std::string> completion_body;
  std::string video_id = "fakeVideo001";
  int thumbnail_status = 200;
  // Benchmarks of large uploads: forget the server's request log after each chunk so that the
  // bodies are not kept.
  bool forget_chunk_requests = false;
};

class FakeGoogle {
 public:
  // Installs the handlers on `server`; session files go to `state_dir`. The handlers share the
  // fake's state, so they stay valid when this object goes first.
  FakeGoogle(FakeProviderServer& server, std::filesystem::path state_dir);

  void configure(const std::function<void(FakeGoogleSettings&)>& change);
  // Accepts an authorisation saved without a consent (tests that plant the vault entry).
  void seed_authorization(const std::string& access_token, const std::string& refresh_token);
  // The refresh token the token endpoint accepts now.
  std::string current_refresh_token() const;
  // Resumable sessions started so far, and the bytes a session has assembled.
  int session_count() const;
  std::filesystem::path session_file(int session) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The qv-fake-providers entry "google" (`--with google[=CHANNEL TITLE]`): one fake for the process.
void install_fake_google(FakeProviderServer& server, const std::string& arg, const std::filesystem::path& state_dir);

}  // namespace qv::testkit
