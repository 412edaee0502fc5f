/*
 * Serves a stateful fake OAuth and resumable-upload provider on a FakeProviderServer. Each route
 * calls one State member under State::mu, so concurrent requests see one consistent set of tokens
 * and sessions. The consent route records the PKCE challenge and redirect URI, which the token
 * route later requires, and the token route issues the access tokens that the channel, chunk and
 * thumbnail routes check as bearer tokens. A POST opens a numbered upload session backed by its
 * own file, and PUTs write chunk bodies into that file at their offsets until the declared size is
 * reached. Settings can replace most answers, and chunk_script overrides PUTs one at a time.
 */
#include "tests/kit/fake_google.h"

#include <openssl/sha.h>

#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace qv::testkit {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Returns a hex digit's value for either letter case, or -1, which decode uses to reject a
// malformed escape.
int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form-decodes a string: '+' becomes a space and "%XX" becomes one byte. A '%' without two hex
// digits after it is kept as written; e.g. "a%2Gb" stays unchanged.
std::string decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') out += ' ';
    else if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else out += s[i];
  }
  return out;
}

// Form-encodes a string: letters, digits and "*-._" are kept, a space becomes '+', and every other
// byte becomes "%XX" in upper-case hex, so decode(encode(s)) returns s.
std::string encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') out += static_cast<char>(c);
    else if (c == ' ') out += '+';
    else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Splits "a=1&&b" into ("a","1") and ("b",""). Empty pieces between '&'s are skipped, and a piece
// without '=' gets an empty value. The loop runs while start <= size so the final piece after the
// last '&' is included.
Pairs parse_pairs(std::string_view text) {
  Pairs pairs;
  size_t start = 0;
  while (start <= text.size()) {
    size_t amp = text.find('&', start);
    if (amp == std::string_view::npos) amp = text.size();
    const std::string_view piece = text.substr(start, amp - start);
    if (!piece.empty()) {
      const size_t eq = piece.find('=');
      pairs.emplace_back(decode(piece.substr(0, eq)),
                         eq == std::string_view::npos ? std::string() : decode(piece.substr(eq + 1)));
    }
    start = amp + 1;
  }
  return pairs;
}

// Scans every pair so that, when a name repeats, the last value wins; nullopt means the name is
// absent.
std::optional<std::string> value_of(const Pairs& pairs, std::string_view name) {
  std::optional<std::string> found;
  for (const auto& [n, v] : pairs)
    if (n == name) found = v;
  return found;
}

std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else out += static_cast<char>(c);
  }
  return out + "\"";
}

// Computes the PKCE S256 value: the SHA-256 of the verifier, encoded in unpadded base64url. Each
// digest byte adds 8 bits and each full 6 bits emits one character. The 32 bytes give 256 bits,
// which is 42 characters with 4 bits left over; the last line pads those 4 bits with zeros into a
// 43rd character.
std::string s256(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : digest) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      out += kAlphabet[(acc >> (bits - 6)) & 63];
      bits -= 6;
    }
  }
  if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 63];
  return out;
}

ScriptedAnswer json_answer(int status, std::string body) {
  ScriptedAnswer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

ScriptedAnswer unauthorized() { return json_answer(401, R"({"error":{"code":401,"message":"Invalid Credentials"}})"); }

}  // namespace

// Shared state behind every route; mu guards all fields. The handlers hold copies of the
// shared_ptr, so the state outlives the FakeGoogle that created it.
struct FakeGoogle::State {
  mutable std::mutex mu;
  FakeGoogleSettings settings;
  std::filesystem::path dir;
  FakeProviderServer* server = nullptr;
  // The last consent.
  std::string challenge, redirect_uri;
  std::set<std::string> issued_access_tokens;
  std::string accepted_refresh_token;
  struct Session {
    uint64_t size = 0;
    uint64_t received = 0;
  };
  // Keyed by upload_id; entries are never removed, so ids run 1, 2, 3 in order of creation.
  std::map<int, Session> sessions;

  // Accepts "Bearer <token>" only when the token was issued or seeded. Tokens are never removed,
  // so an earlier access token stays valid after a refresh.
  bool bearer_ok(const RecordedRequest& r) const {
    const auto auth = r.header("authorization");
    return auth && auth->starts_with("Bearer ") && issued_access_tokens.count(auth->substr(7)) > 0;
  }
  std::filesystem::path file(int session) const { return dir / ("session-" + std::to_string(session) + ".bin"); }

  // Overwrites the recorded challenge and redirect URI on each consent, so only the latest
  // consent's code exchange can pass. The `state` value is echoed back encoded, followed by either
  // the configured error or the code and scopes.
  ScriptedAnswer consent(const RecordedRequest& r) {
    const Pairs q = parse_pairs(r.query);
    challenge = value_of(q, "code_challenge").value_or("");
    redirect_uri = value_of(q, "redirect_uri").value_or("");
    const std::string state = value_of(q, "state").value_or("");
    std::string location = redirect_uri + "?state=" + encode(state);
    if (settings.consent_error) location += "&error=" + encode(*settings.consent_error);
    else
      location += "&code=" + encode(settings.code) +
                  "&scope=" + encode("https://www.googleapis.com/auth/youtube.upload "
                                     "https://www.googleapis.com/auth/youtube.readonly");
    ScriptedAnswer a;
    a.status = 302;
    a.headers = {{"Location", location}};
    a.content_type = "text/html";
    return a;
  }

  ScriptedAnswer token(const RecordedRequest& r) {
    const Pairs form = parse_pairs(r.body);
    const auto grant = value_of(form, "grant_type");
    const auto invalid_grant = json_answer(400, R"({"error":"invalid_grant"})");
    // The code, the S256 of the verifier and the redirect URI must all match the last consent
    // before token_status is applied. A bad code therefore gets invalid_grant even when
    // token_status is set to an error.
    if (grant == "authorization_code") {
      if (value_of(form, "code") != settings.code || s256(value_of(form, "code_verifier").value_or("")) != challenge ||
          value_of(form, "redirect_uri") != redirect_uri)
        return invalid_grant;
      if (settings.token_status < 200 || settings.token_status > 299) return json_answer(settings.token_status, "{}");
      // The access token is recorded as issued even when token_body replaces the reply, so later
      // bearer checks accept it.
      issued_access_tokens.insert(settings.access_token);
      if (settings.refresh_token) accepted_refresh_token = *settings.refresh_token;
      if (settings.token_body) return json_answer(200, *settings.token_body);
      std::string body = "{\"access_token\":" + json_string(settings.access_token) +
                         ",\"expires_in\":" + std::to_string(settings.expires_in);
      if (settings.refresh_token) body += ",\"refresh_token\":" + json_string(*settings.refresh_token);
      return json_answer(200, body + R"(,"scope":"https://www.googleapis.com/auth/youtube.upload","token_type":"Bearer"})");
    }
    if (grant == "refresh_token") {
      // Here the status override is checked before the refresh token, so a configured failure
      // applies to any refresh request.
      if (settings.refresh_status < 200 || settings.refresh_status > 299)
        return json_answer(settings.refresh_status, R"({"error":"invalid_grant"})");
      if (value_of(form, "refresh_token") != accepted_refresh_token) return invalid_grant;
      issued_access_tokens.insert(settings.refreshed_access_token);
      if (settings.refresh_body) return json_answer(200, *settings.refresh_body);
      std::string body = "{\"access_token\":" + json_string(settings.refreshed_access_token) +
                         ",\"expires_in\":" + std::to_string(settings.refreshed_expires_in);
      if (settings.rotated_refresh_token) {
        body += ",\"refresh_token\":" + json_string(*settings.rotated_refresh_token);
        // After rotation the previous refresh token is refused, because only one accepted refresh
        // token is kept.
        accepted_refresh_token = *settings.rotated_refresh_token;
      }
      return json_answer(200, body + R"(,"token_type":"Bearer"})");
    }
    // A missing grant_type lands here too, since an empty optional matches neither grant name.
    return json_answer(400, R"({"error":"unsupported_grant_type"})");
  }

  ScriptedAnswer channels(const RecordedRequest& r) {
    if (!bearer_ok(r)) return unauthorized();
    if (settings.channels_status < 200 || settings.channels_status > 299) return json_answer(settings.channels_status, "{}");
    if (settings.channels_body) return json_answer(200, *settings.channels_body);
    return json_answer(200, R"({"kind":"youtube#channelListResponse","items":[{"kind":"youtube#channel","id":)" +
                                json_string(settings.channel_id) + R"(,"snippet":{"title":)" +
                                json_string(settings.channel_title) + "}}]}");
  }

  // The upload size comes from x-upload-content-length, defaulting to 0. The session's file is
  // created empty, or truncated if it exists. A session_location of "" sends no Location header at
  // all.
  ScriptedAnswer start_session(const RecordedRequest& r) {
    if (!bearer_ok(r)) return unauthorized();
    if (settings.session_status < 200 || settings.session_status > 299)
      return json_answer(settings.session_status, R"({"error":{"code":403}})");
    const int id = static_cast<int>(sessions.size()) + 1;
    Session s;
    s.size = std::stoull(r.header("x-upload-content-length").value_or("0"));
    sessions[id] = s;
    std::ofstream(file(id), std::ios::binary | std::ios::trunc);
    ScriptedAnswer a = json_answer(200, "");
    const std::string location = settings.session_location.value_or(
        "https://www.googleapis.com/upload/youtube/v3/videos?uploadType=resumable&upload_id=" + std::to_string(id));
    if (!location.empty()) a.headers = {{"Location", location}};
    return a;
  }

  // Unknown or missing upload_id values get 404, and atoi turns a non-numeric id into 0, which is
  // never a session.
  ScriptedAnswer chunk(const RecordedRequest& r) {
    const auto id_text = value_of(parse_pairs(r.query), "upload_id");
    const int id = id_text ? std::atoi(id_text->c_str()) : 0;
    auto found = sessions.find(id);
    if (found == sessions.end()) return json_answer(404, "{}");
    Session& session = found->second;
    // "bytes O-L/S"
    uint64_t first = 0, last = 0, total = 0;
    const std::string range = r.header("content-range").value_or("");
    // The body length must equal the range width and the total must equal the session size. The
    // chunk may overlap bytes already received but may not leave a gap. For example, with size 10
    // and 4 bytes received, "bytes 2-5/10" with a 4-byte body is accepted and received becomes 6.
    if (std::sscanf(range.c_str(), "bytes %lu-%lu/%lu", &first, &last, &total) != 3 || last < first ||
        last - first + 1 != r.body.size() || total != session.size || first > session.received)
      return json_answer(400, R"({"error":"bad content range"})");
    // Writes the chunk's bytes from `first` through `through` at their offset, then records
    // everything up to `through` as received.
    const auto store = [&](uint64_t through) {
      std::fstream out(file(id), std::ios::binary | std::ios::in | std::ios::out);
      out.seekp(static_cast<std::streamoff>(first));
      out.write(r.body.data(), static_cast<std::streamsize>(through - first + 1));
      session.received = through + 1;
    };
    // Answers 308 with the received prefix as "bytes=0-N"; e.g. 6 bytes received gives
    // "bytes=0-5".
    const auto resume_answer = [&] {
      ScriptedAnswer a = json_answer(308, "");
      a.headers = {{"Range", "bytes=0-" + std::to_string(session.received - 1)}};
      return a;
    };
    std::optional<FakeChunkAnswer> scripted;
    // Each PUT consumes one script entry, even an entry with status 0 that is not a drop, which
    // falls back to normal handling. A script entry is answered before the bearer check.
    if (!settings.chunk_script.empty()) {
      scripted = settings.chunk_script.front();
      settings.chunk_script.pop_front();
      if (scripted->status == 0 && !scripted->drop) scripted.reset();
    }
    if (scripted) {
      if (scripted->drop) {
        ScriptedAnswer a = json_answer(500, "{}");
        a.fault = Fault::drop;
        return a;
      }
      // A scripted 308 with keep_through stores only part of the body, so the client must resend
      // from the reported offset.
      if (scripted->status == 308 && scripted->keep_through) {
        store(*scripted->keep_through);
        return resume_answer();
      }
      return json_answer(scripted->status, scripted->status == 308 ? "" : "{}");
    }
    if (!bearer_ok(r)) return unauthorized();
    store(last);
    // Once the session size is reached, the reply is the completion body instead of a 308.
    if (session.received < session.size) return resume_answer();
    return json_answer(200, settings.completion_body.value_or(R"({"kind":"youtube#video","id":)" +
                                                              json_string(settings.video_id) +
                                                              R"(,"status":{"uploadStatus":"uploaded"}})"));
  }

  // Only the bearer check is done; the status comes from settings and the body stays the same
  // whatever the status.
  ScriptedAnswer thumbnail(const RecordedRequest& r) {
    if (!bearer_ok(r)) return unauthorized();
    return json_answer(settings.thumbnail_status, R"({"kind":"youtube#thumbnailSetResponse","items":[]})");
  }
};

FakeGoogle::FakeGoogle(FakeProviderServer& server, std::filesystem::path state_dir)
    : state_(std::make_shared<State>()) {
  state_->dir = std::move(state_dir);
  state_->server = &server;
  std::filesystem::create_directories(state_->dir);
  // Wraps a State member in a handler that keeps the state alive through its own shared_ptr and
  // holds mu for the whole call.
  const auto bind = [this](ScriptedAnswer (State::*member)(const RecordedRequest&)) {
    return [state = state_, member](const RecordedRequest& r) {
      std::lock_guard lock(state->mu);
      return ((*state).*member)(r);
    };
  };
  server.handle("GET", "/o/oauth2/v2/auth", bind(&State::consent));
  server.handle("POST", "/token", bind(&State::token));
  server.handle("GET", "/youtube/v3/channels", bind(&State::channels));
  server.handle("POST", "/upload/youtube/v3/videos", bind(&State::start_session));
  // Handled apart from bind so the request log is cleared after mu is released, instead of while
  // chunk handling holds it.
  server.handle("PUT", "/upload/youtube/v3/videos", [state = state_](const RecordedRequest& r) {
    ScriptedAnswer answer;
    bool forget = false;
    {
      std::lock_guard lock(state->mu);
      answer = state->chunk(r);
      forget = state->settings.forget_chunk_requests;
    }
    if (forget) state->server->clear_requests();
    return answer;
  });
  server.handle("POST", "/upload/youtube/v3/thumbnails/set", bind(&State::thumbnail));
}

void FakeGoogle::configure(const std::function<void(FakeGoogleSettings&)>& change) {
  std::lock_guard lock(state_->mu);
  change(state_->settings);
}

void FakeGoogle::seed_authorization(const std::string& access_token, const std::string& refresh_token) {
  std::lock_guard lock(state_->mu);
  state_->issued_access_tokens.insert(access_token);
  state_->accepted_refresh_token = refresh_token;
}

std::string FakeGoogle::current_refresh_token() const {
  std::lock_guard lock(state_->mu);
  return state_->accepted_refresh_token;
}

int FakeGoogle::session_count() const {
  std::lock_guard lock(state_->mu);
  return static_cast<int>(state_->sessions.size());
}

// Takes no lock because it reads only dir, which is set in the constructor and not changed
// afterwards.
std::filesystem::path FakeGoogle::session_file(int session) const { return state_->file(session); }

// Each call replaces the single process-wide instance; the earlier instance's handlers keep their
// state through their own shared_ptr copies. A non-empty `arg` becomes the channel title.
void install_fake_google(FakeProviderServer& server, const std::string& arg, const std::filesystem::path& state_dir) {
  static std::unique_ptr<FakeGoogle> fake;
  fake = std::make_unique<FakeGoogle>(server, state_dir);
  if (!arg.empty()) fake->configure([&arg](FakeGoogleSettings& s) { s.channel_title = arg; });
}

}  // namespace qv::testkit
