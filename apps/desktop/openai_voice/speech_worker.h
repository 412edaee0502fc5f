#pragma once
// One speech worker: asks the speech service for one segment's MP3, retrying a bounded number of
// times when the service is unreachable or overloaded, and leaves the tested bytes under the
// segment's final name. Holds nothing but its attempt number; safe to run several at once.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/core/clock.h"
#include "apps/desktop/core/error.h"
#include "apps/desktop/openai_voice/voice_checkpoints.h"

namespace qv::net {
class HttpClient;
}

namespace qv::voice {

inline constexpr char kSpeechModel[] = "gpt-4o-mini-tts";
inline constexpr char kSpeechInstructions[] =
    "Perform this animated-series dialogue with warm energy, crisp comic timing, natural pauses, and clear "
    "emotional changes. Do not add, remove, or paraphrase words.";
inline constexpr int kSpeechAttempts = 4;
// A segment of 4,096 characters is a few MiB of audio; an answer beyond this is not audio we asked for.
inline constexpr uint64_t kMaxSpeechAnswerBytes = 64ull << 20;

inline constexpr char kRequestFailed[] = "OpenAI voice request could not be completed";
inline constexpr char kStatusFailed[] = "OpenAI voice generation failed with HTTP status {}";
inline constexpr char kResponseUnreadable[] = "OpenAI voice response could not be read";
inline constexpr char kResponseNotMp3[] = "OpenAI voice response was not a valid MP3";
inline constexpr char kRetryTimerFailed[] = "Voice retry timer failed";

// The request body: compact, keys ascending, "speed":1.0.
std::string speech_request_body(std::string_view text, std::string_view voice);
// A Retry-After value as a strict unsigned decimal ("+" allowed); anything else is none.
std::optional<uint64_t> parse_retry_after(std::optional<std::string_view> value);
// Seconds to wait before the next attempt: Retry-After, else 2^min(attempt, 3); held to 1..15.
uint64_t voice_retry_seconds(std::optional<uint64_t> retry_after, uint64_t attempt);
// Sleeps voice_retry_seconds on the blocking pool through `clock`.
Result<void> wait_voice_retry(Clock& clock, std::optional<uint64_t> retry_after, uint64_t attempt);

// Call from a task. `api_base` is the OpenAI API base URL (ending in "/v1").
Result<void> synthesize_voice_segment(const net::HttpClient& client, const std::string& key,
                                      const VoiceSegmentWork& work, Clock& clock, std::string_view api_base);

}  // namespace qv::voice
