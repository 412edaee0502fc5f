/*
 * Fakes the speech endpoint with one State shared by the handler and the test-side methods,
 * guarded by one mutex and a condition variable. serve numbers each request and counts it in
 * flight, waits for up to four to gather or for a quiet spell, optionally parks while a hold file
 * exists, then answers from the first matching rule that still has uses. It then updates the
 * counters and, when a record folder is set, writes the request and answer to disk. configure
 * turns an option string into rules, a gather window and a stall point.
 */
#include "tests/kit/fake_openai_speech.h"

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace qv::testkit {
namespace fs = std::filesystem;

struct FakeOpenAiSpeech::State {
  mutable std::mutex mu;
  std::condition_variable cv;
  std::vector<SpeechRule> rules;
  // Uses per rule, at the same index as rules; add_rule grows both together.
  std::vector<uint64_t> rule_uses;
  std::vector<SeenSpeechRequest> seen;
  // arrived numbers requests, in_flight counts those not yet answered, and answered counts those
  // done; clear resets none of them.
  uint64_t arrived = 0;
  uint64_t in_flight = 0;
  uint64_t answered = 0;
  uint64_t max_in_flight = 0;
  std::chrono::milliseconds gather{1000};
  std::chrono::steady_clock::time_point last_arrival;
  std::optional<uint64_t> stall_after;
  fs::path hold_file;
  fs::path record_dir;
};

namespace {

constexpr uint64_t kGatherTarget = 4;

std::string input_of(const std::string& body) {
  const std::string marker = "\"input\":\"";
  const size_t start = body.find(marker);
  if (start == std::string::npos) return {};
  std::string out;
  for (size_t i = start + marker.size(); i < body.size(); ++i) {
    const char c = body[i];
    if (c == '"') break;
    if (c == '\\' && i + 1 < body.size()) {
      const char e = body[++i];
      out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
      continue;
    }
    out += c;
  }
  return out;
}

// Writes n as four bytes of seven bits each, high bits clear: 300 gives 0, 0, 2, 44.
void put_syncsafe(std::string& out, uint32_t n) {
  out += static_cast<char>((n >> 21) & 0x7F);
  out += static_cast<char>((n >> 14) & 0x7F);
  out += static_cast<char>((n >> 7) & 0x7F);
  out += static_cast<char>(n & 0x7F);
}

std::string silent_frames(size_t count) {
  // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, mono: 417 bytes and 1152 samples each; all-zero side
  // information decodes as silence.
  std::string frame(417, '\0');
  frame[0] = static_cast<char>(0xFF);
  frame[1] = static_cast<char>(0xFB);
  frame[2] = static_cast<char>(0x90);
  frame[3] = static_cast<char>(0xC0);
  std::string out;
  // count copies of the same frame: 38 frames are 15,846 bytes and 43,776 samples.
  for (size_t i = 0; i < count; ++i) out += frame;
  return out;
}

ScriptedAnswer answer_for(const SpeechRule* rule, const std::string& input) {
  ScriptedAnswer a;
  a.content_type = "audio/mpeg";
  // A request that no rule matched gets the generated MP3 for its input.
  if (rule == nullptr || rule->kind == SpeechRule::Kind::mp3) {
    a.body = FakeOpenAiSpeech::mp3_for(input);
    return a;
  }
  switch (rule->kind) {
    case SpeechRule::Kind::short_mp3:
      // The first 300 of one frame's 417 bytes, so the frame is cut short.
      a.body = silent_frames(1).substr(0, 300);
      break;
    case SpeechRule::Kind::riff:
      // "RIFF" and 9,996 zero bytes, 10,000 bytes in all.
      a.body = "RIFF" + std::string(10'000 - 4, '\0');
      a.content_type = "audio/wav";
      break;
    // Kind::status lands here: a JSON error body with the rule's status and, if set, Retry-After.
    default:
      a.status = rule->status;
      a.content_type = "application/json";
      a.body = "{\"error\":{\"message\":\"scripted failure\"}}";
      if (rule->retry_after) a.headers.emplace_back("Retry-After", *rule->retry_after);
      break;
  }
  return a;
}

void record(const FakeOpenAiSpeech::State& s, const SeenSpeechRequest& r, const ScriptedAnswer& a) {
  if (s.record_dir.empty()) return;
  char name[32];
  // Files are numbered to three digits, so request 7 writes "body-007.json" and "answer-007.bin";
  // past 999 the name widens.
  std::snprintf(name, sizeof name, "%03llu", static_cast<unsigned long long>(r.number));
  std::ofstream(s.record_dir / (std::string("body-") + name + ".json"), std::ios::binary) << r.body;
  std::ofstream(s.record_dir / (std::string("answer-") + name + ".bin"), std::ios::binary) << a.body;
  // One tab-separated line per answer, appended; the arrival is steady-clock milliseconds,
  // comparable only within one run.
  std::ofstream(s.record_dir / "requests.tsv", std::ios::app)
      << r.number << '\t' << r.in_flight_at_arrival << '\t' << r.answered_at_arrival << '\t' << a.status << '\t'
      << std::chrono::duration_cast<std::chrono::milliseconds>(r.arrival.time_since_epoch()).count() << '\t'
      << r.authorization << '\t' << r.content_type << '\t' << r.input << '\n';
}

ScriptedAnswer serve(FakeOpenAiSpeech::State& s, const RecordedRequest& req) {
  // These fields are filled before taking the lock since they touch no shared state.
  SeenSpeechRequest seen;
  seen.body = req.body;
  seen.input = input_of(req.body);
  seen.authorization = req.header("authorization").value_or("");
  seen.content_type = req.header("content-type").value_or("");
  seen.arrival = std::chrono::steady_clock::now();
  std::unique_lock lock(s.mu);
  seen.number = ++s.arrived;
  seen.in_flight_at_arrival = ++s.in_flight;
  seen.answered_at_arrival = s.answered;
  s.max_in_flight = std::max(s.max_in_flight, s.in_flight);
  s.seen.push_back(seen);
  s.last_arrival = seen.arrival;
  // Waiting requests wake, recheck the count and see the later last_arrival, which pushes their
  // quiet deadline back.
  s.cv.notify_all();
  // Wait for company: until four are in flight, or no other request has arrived for a while.
  while (s.in_flight < kGatherTarget) {
    // The deadline runs from the latest arrival of any request: with a 1 s window, requests
    // arriving at 0, 100 and 200 ms all leave at about 1200 ms, while a fourth arrival would
    // release them at once.
    const auto quiet_until = s.last_arrival + s.gather;
    if (std::chrono::steady_clock::now() >= quiet_until) break;
    s.cv.wait_until(lock, quiet_until);
  }
  if (s.stall_after && seen.number > *s.stall_after) {
    // The lock is dropped while held so other requests can still arrive and be counted, and the
    // hold file is polled every 20 ms.
    lock.unlock();
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (fs::exists(s.hold_file) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lock.lock();
  }
  const SpeechRule* rule = nullptr;
  // Rules are tried in the order added; with "Hi=503*1" first, the first "Hi" gets 503 and later
  // ones fall through to the next rule or to the MP3.
  for (size_t i = 0; i < s.rules.size(); ++i) {
    const SpeechRule& candidate = s.rules[i];
    if (candidate.input != "*" && candidate.input != seen.input) continue;
    if (candidate.times != 0 && s.rule_uses[i] >= candidate.times) continue;
    ++s.rule_uses[i];
    rule = &candidate;
    break;
  }
  // answer_for runs with the lock held, so add_rule cannot reallocate rules under the pointer.
  ScriptedAnswer answer = answer_for(rule, seen.input);
  --s.in_flight;
  ++s.answered;
  // The counters change and the record is written under the lock, so records.tsv lines follow
  // answer order.
  record(s, seen, answer);
  return answer;
}

SpeechRule parse_rule(const std::string& item) {
  SpeechRule rule;
  // Split at the last '=', so the input text itself may contain '='.
  const size_t eq = item.rfind('=');
  rule.input = item.substr(0, eq);
  std::string answer = item.substr(eq + 1);
  // A trailing "*N" sets times: "Hello=429/86400*2" gives input "Hello", times 2, status 429 and
  // Retry-After "86400".
  if (const size_t star = answer.rfind('*'); star != std::string::npos) {
    rule.times = std::stoull(answer.substr(star + 1));
    answer.resize(star);
  }
  if (answer == "short") {
    rule.kind = SpeechRule::Kind::short_mp3;
  } else if (answer == "riff") {
    rule.kind = SpeechRule::Kind::riff;
  } else if (answer == "mp3") {
    rule.kind = SpeechRule::Kind::mp3;
  } else {
    // Anything other than the three names is read as a status, optionally followed by
    // "/RETRY_AFTER"; non-numeric text makes std::stoi throw out of configure.
    const size_t slash = answer.find('/');
    rule.status = std::stoi(answer.substr(0, slash));
    if (slash != std::string::npos) rule.retry_after = answer.substr(slash + 1);
  }
  return rule;
}

}  // namespace

FakeOpenAiSpeech::FakeOpenAiSpeech(FakeProviderServer& server, fs::path record_dir)
    : state_(std::make_shared<State>()) {
  state_->record_dir = std::move(record_dir);
  auto state = state_;
  server.handle("POST", "/v1/audio/speech", [state](const RecordedRequest& req) { return serve(*state, req); });
}

void FakeOpenAiSpeech::add_rule(SpeechRule rule) {
  std::lock_guard lock(state_->mu);
  state_->rules.push_back(std::move(rule));
  state_->rule_uses.push_back(0);
}

void FakeOpenAiSpeech::set_gather_window(std::chrono::milliseconds window) {
  std::lock_guard lock(state_->mu);
  state_->gather = window;
}

void FakeOpenAiSpeech::stall_after(uint64_t n, fs::path hold_file) {
  std::lock_guard lock(state_->mu);
  state_->stall_after = n;
  state_->hold_file = std::move(hold_file);
}

std::vector<SeenSpeechRequest> FakeOpenAiSpeech::seen() const {
  std::lock_guard lock(state_->mu);
  return state_->seen;
}

uint64_t FakeOpenAiSpeech::max_in_flight() const {
  std::lock_guard lock(state_->mu);
  return state_->max_in_flight;
}

// Only the log and the peak are reset; numbering, counters and rule uses carry on.
void FakeOpenAiSpeech::clear() {
  std::lock_guard lock(state_->mu);
  state_->seen.clear();
  state_->max_in_flight = 0;
}

std::string FakeOpenAiSpeech::mp3_for(std::string_view input) {
  // An ID3 tag holding one TIT2 frame (id, syncsafe size, two zero flag bytes, then an encoding
  // byte and the text), followed by 38 silent frames. For "Hi" the frame is 13 bytes and the tag
  // 23 before the audio.
  std::string frame = "TIT2";
  const std::string text = std::string(1, '\x03') + std::string(input);
  put_syncsafe(frame, static_cast<uint32_t>(text.size()));
  frame += std::string(2, '\0');
  frame += text;
  std::string out = "ID3";
  out += '\x04';
  out += '\0';
  out += '\0';
  put_syncsafe(out, static_cast<uint32_t>(frame.size()));
  out += frame;
  out += silent_frames(38);
  return out;
}

void FakeOpenAiSpeech::configure(const std::string& options, const fs::path& state_dir) {
  std::stringstream in(options);
  std::string item;
  while (std::getline(in, item, ';')) {
    if (item.empty()) continue;
    // 12 and 7 are the lengths of the "stall-after=" and "gather=" prefixes; the hold file is
    // created in state_dir so removing it releases the held requests.
    if (item.starts_with("stall-after=")) {
      const fs::path hold = state_dir / "hold";
      std::ofstream(hold) << "remove this file to release the held speech requests\n";
      stall_after(std::stoull(item.substr(12)), hold);
    } else if (item.starts_with("gather=")) {
      set_gather_window(std::chrono::milliseconds(std::stoll(item.substr(7))));
    } else {
      // Every other non-empty item is a rule; empty items from a trailing ';' are skipped.
      add_rule(parse_rule(item));
    }
  }
}

void install_fake_openai_speech(FakeProviderServer& server, const std::string& arg, const fs::path& state_dir) {
  // The object ends at return while the handler keeps the State, so rules and recording stay in
  // force; requests are recorded into state_dir.
  FakeOpenAiSpeech fake(server, state_dir);
  fake.configure(arg, state_dir);
}

}  // namespace qv::testkit
