#pragma once
// A stateful fake of the OpenAI speech endpoint (POST /v1/audio/speech) for narration tests.
// It answers each request by its "input" text: a scripted failure when a rule names that text,
// else an MP3 made for that text (an ID3 tag holding the text, then silent MPEG frames). It keeps
// every request with what was in flight when it arrived, so tests can see how many ran at once and
// whether a request began before earlier ones were answered. Test support only.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/kit/fake_server.h"

namespace qv::testkit {

struct SpeechRule {
  enum class Kind { status, short_mp3, riff, mp3 };
  std::string input = "*";  // the exact "input" text, or "*" for every request
  Kind kind = Kind::status;
  int status = 500;
  std::optional<std::string> retry_after;
  uint64_t times = 0;  // how many answers the rule gives; 0 is every one
};

struct SeenSpeechRequest {
  uint64_t number = 0;  // from 1, in arrival order
  std::string body;
  std::string input;
  std::string authorization;
  std::string content_type;
  uint64_t in_flight_at_arrival = 0;  // including this one
  uint64_t answered_at_arrival = 0;   // requests answered before this one arrived
  std::chrono::steady_clock::time_point arrival;
};

class FakeOpenAiSpeech {
 public:
  // Installs the handler. With `record_dir`, every request and answer is also written there
  // ("requests.tsv", "body-NNN.json", "answer-NNN.bin") for tests that run in another process.
  explicit FakeOpenAiSpeech(FakeProviderServer& server, std::filesystem::path record_dir = {});

  void add_rule(SpeechRule rule);
  // A request is held until four are in flight or no request has arrived for this long (1 s
  // unless set), so that requests sent together are seen together.
  void set_gather_window(std::chrono::milliseconds window);
  // Requests after the n-th are held while `hold_file` exists (checked every 20 ms, at most 10 min).
  void stall_after(uint64_t n, std::filesystem::path hold_file);

  std::vector<SeenSpeechRequest> seen() const;
  uint64_t max_in_flight() const;
  void clear();

  // The MP3 answered for `input`: about one second of silence behind an ID3 tag naming the text.
  static std::string mp3_for(std::string_view input);
  // Reads the fake's options: items separated by ";", each "stall-after=N", "gather=MS" or
  // "INPUT=ANSWER[*TIMES]" with ANSWER a status ("503"), a status and Retry-After ("429/86400"),
  // "short" (300 bytes of MP3) or "riff" (10,000 bytes starting "RIFF").
  void configure(const std::string& options, const std::filesystem::path& state_dir);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The installer for qv-fake-providers (`--with openai-speech[=OPTIONS]`); records go to state_dir.
void install_fake_openai_speech(FakeProviderServer& server, const std::string& arg,
                                const std::filesystem::path& state_dir);

}  // namespace qv::testkit
