/*
 * Builds the speech request for one text segment, sends it with a bounded number of retries,
 * checks that the answer is an MP3 and saves it to disk. speech_request_body makes the JSON body,
 * and synthesize_voice_segment runs the attempt loop. Between attempts the loop waits through
 * wait_voice_retry, which takes its length from voice_retry_seconds and any value
 * parse_retry_after read from a complete answer. A good answer is written whole under the pending
 * path and then finalized to the final path. Nothing is kept between calls; the client and clock
 * belong to the caller.
 */
#include "apps/desktop/openai_voice/speech_worker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "apps/desktop/core/files.h"
#include "apps/desktop/core/fill.h"
#include "apps/desktop/core/http_status.h"
#include "apps/desktop/core/runtime.h"
#include "apps/desktop/json/writer.h"
#include "apps/desktop/net/http_client.h"

namespace qv::voice {
namespace {

// 429 and every 5xx are worth another attempt. Any other non-200 status ends the call at once,
// including other 2xx codes such as 201 or 204.
bool is_retryable_status(int status) { return status == 429 || (status >= 500 && status <= 599); }

}  // namespace

// The keys are written in alphabetical order because the calls are made in that order, and a test
// compares the whole string. A new key must therefore be placed by name.
std::string speech_request_body(std::string_view text, std::string_view voice) {
  std::string out;
  json::JsonWriter w(out);
  w.begin_object();
  w.key("input");
  w.string(text);
  w.key("instructions");
  w.string(kSpeechInstructions);
  w.key("model");
  w.string(kSpeechModel);
  w.key("response_format");
  w.string("mp3");
  w.key("speed");
  w.f64(1.0);
  w.key("voice");
  w.string(voice);
  w.end_object();
  return out;
}

// Works in two passes. First, any byte outside printable ASCII other than tab rejects the value,
// so "5\x7F" is none. Then one leading '+' is dropped and only digits may remain, so " 5", "5.5",
// "-1" and "+" are all none.
std::optional<uint64_t> parse_retry_after(std::optional<std::string_view> value) {
  if (!value || value->empty()) return std::nullopt;
  for (unsigned char c : *value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // n*10+d fits in 64 bits exactly when n <= (UINT64_MAX-d)/10 in integer division. For
    // "18446744073709551615" the last step has n=1844674407370955161 and d=5, the bound is
    // 1844674407370955161, and the value is accepted. With d=6 the bound drops to ...160, so the
    // value is rejected.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

uint64_t voice_retry_seconds(std::optional<uint64_t> retry_after, uint64_t attempt) {
  // Without Retry-After the wait doubles and stops growing after attempt 3: attempts 0, 1, 2 and 3
  // give 1, 2, 4 and 8 seconds. A Retry-After of 0 becomes 1, and anything above 15 becomes 15.
  const uint64_t seconds = retry_after ? *retry_after : uint64_t{1} << (attempt < 3 ? attempt : 3);
  if (seconds == 0) return 1;
  return seconds > 15 ? 15 : seconds;
}

Result<void> wait_voice_retry(Clock& clock, std::optional<uint64_t> retry_after, uint64_t attempt) {
  const auto wait = std::chrono::seconds(voice_retry_seconds(retry_after, attempt));
  // The sleep runs on the blocking pool. If it fails, that failure ends the whole call, with
  // kRetryTimerFailed as the outer context.
  auto slept = run_blocking([&clock, wait] { clock.sleep_for(wait); });
  if (!slept) return fail(std::move(slept.error()).context(kRetryTimerFailed));
  return {};
}

Result<void> synthesize_voice_segment(const net::HttpClient& client, const std::string& key,
                                      const VoiceSegmentWork& work, Clock& clock, std::string_view api_base) {
  net::Request request;
  request.method = "POST";
  request.url = std::string(api_base) + "/audio/speech";
  request.headers.push_back({"Authorization", "Bearer " + key, true});
  request.headers.push_back({"Content-Type", "application/json", false});
  request.body = speech_request_body(work.text, work.voice);
  // The answer body is capped here. Going past the cap shows up either as a failed send after a
  // 200 head or as body_over_limit; both are reported as unreadable.
  request.max_body = kMaxSpeechAnswerBytes;

  for (uint64_t attempt = 0; attempt < kSpeechAttempts; ++attempt) {
    // The status of an answer whose head had arrived: a 200 that breaks off after that is a failed
    // read of an answer the service may bill, never a reason to ask again; another status that
    // breaks off is judged by its status.
    std::string received;
    // 0 means no final head arrived. It is reset on every attempt, so a head from an earlier
    // attempt never decides a later failure.
    int head_status = 0;
    // A fresh buffer and fresh callbacks on each attempt keep a retried answer from being appended
    // to the bytes of an earlier one.
    request.body_sink = [&received](std::string_view piece) -> Result<void> {
      received.append(piece);
      return {};
    };
    request.on_final_head = [&head_status](int status) { head_status = status; };
    auto sent = client.send(request);
    // The 200 head arrived but the body did not finish, so this fails without retrying.
    if (!sent && head_status == 200) return fail(std::move(sent.error()).context(kResponseUnreadable));
    // A non-200 head that then broke off has no headers to use here, so the wait is plain backoff
    // and never Retry-After.
    if (!sent && head_status != 0) {
      if (!is_retryable_status(head_status) || attempt + 1 >= kSpeechAttempts) {
        return fail(fill(kStatusFailed, http_status_text(head_status)));
      }
      if (auto waited = wait_voice_retry(clock, std::nullopt, attempt); !waited) return waited;
      continue;
    }
    // No head at all counts as a transport failure, such as a refused connection or a request that
    // could not be sent. It is retried, and the last error gets kRequestFailed as its context.
    if (!sent) {
      if (attempt + 1 < kSpeechAttempts) {
        if (auto waited = wait_voice_retry(clock, std::nullopt, attempt); !waited) return waited;
        continue;
      }
      return fail(std::move(sent.error()).context(kRequestFailed));
    }
    const net::Response& response = *sent;
    // A complete non-200 answer: a retryable status may set its own wait through Retry-After, and
    // a missing or malformed header falls back to backoff.
    if (response.status != 200) {
      if (!is_retryable_status(response.status) || attempt + 1 >= kSpeechAttempts) {
        return fail(fill(kStatusFailed, http_status_text(response.status)));
      }
      const auto header = response.header("retry-after");
      const auto retry_after =
          parse_retry_after(header ? std::optional<std::string_view>(*header) : std::nullopt);
      if (auto waited = wait_voice_retry(clock, retry_after, attempt); !waited) return waited;
      continue;
    }
    if (response.body_over_limit) {
      return fail(Error(fill("answer body is larger than {} bytes", kMaxSpeechAnswerBytes)).context(kResponseUnreadable));
    }
    // The answer must reach the minimum size before its bytes are checked. Neither failure is
    // retried, because the service did answer.
    if (received.size() < kMinMp3Bytes || !check_mp3_bytes(received)) return fail(kResponseNotMp3);
    // Whole or not at all under the pending name: a crash part-way leaves only a temporary, which
    // the next call of this folder removes.
    if (auto saved = voice_checkpoint_save_context(write_file_atomic(work.pending_path, received), work.index); !saved)
      return saved;
    // If this move fails, the finished audio stays under the pending name.
    return finalize_voice_checkpoint(work.pending_path, work.final_path);
  }
  return fail(kRequestFailed);  // not reached: the last attempt always returns
}

}  // namespace qv::voice
