/*
 * Checks a narration request against fixed limits and maps narration failures to the page's text.
 * validate_voice_request checks in a fixed order: ids, segment count, each segment, then the
 * budget reserve computed by count_words and voice_reserve_cents. It stops at the first rule
 * broken.
 */
#include "apps/desktop/openai_voice/voice_rules.h"

#include <array>

#include "apps/desktop/core/fill.h"
#include "apps/desktop/core/text.h"

namespace qv::voice {
namespace {

constexpr std::array<std::string_view, 13> kVoiceNames = {"alloy", "ash",  "ballad",  "coral", "echo",
                                                          "fable", "onyx", "nova",    "sage",  "shimmer",
                                                          "verse", "marin", "cedar"};

// The words that let a failure's own text reach the page.
constexpr std::array<std::string_view, 5> kSubjectWords = {"budget", "segment", "Episode id", "HTTP status",
                                                           "FFmpeg"};

// An id is 1 to 128 ASCII letters, digits or hyphens.
bool is_key(std::string_view key) {
  if (key.empty() || key.size() > 128) return false;
  for (char c : key) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The text must hold something besides white space and at most kMaxSegmentCharacters scalar
// values, counted as characters and not bytes.
bool is_valid_segment(const bridge::VoiceSegment& segment) {
  return !trim_unicode(segment.text).empty() && count_scalars(segment.text) <= kMaxSegmentCharacters &&
         is_voice_name(segment.voice);
}

}  // namespace

bool is_voice_name(std::string_view voice) {
  for (std::string_view name : kVoiceNames)
    if (name == voice) return true;
  return false;
}

// A word is counted at each step into a non-space character from white space or from the start.
// Example: " a  bc " gives 2.
uint64_t count_words(std::string_view utf8) {
  uint64_t words = 0;
  bool in_word = false;
  size_t pos = 0;
  while (pos < utf8.size()) {
    const bool space = is_unicode_white_space(decode_utf8_at(utf8, pos));
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

uint32_t voice_reserve_cents(uint64_t words) {
  // Example: 0 words count as one block, 5 cents, raised to the 25-cent floor. 751 words make
  // (751+149)/150 = 6 blocks, 30 cents.
  const uint64_t blocks = words == 0 ? 1 : (words + 149) / 150;
  const uint64_t cents = blocks * 5;
  return static_cast<uint32_t>(cents < 25 ? 25 : cents);
}

Result<void> validate_voice_request(const bridge::VoiceRequest& request) {
  if (!is_key(request.episode_id)) return fail(kEpisodeIdInvalid);
  if (!is_key(request.source_revision)) return fail(kSourceRevisionInvalid);
  if (request.segments.empty() || request.segments.size() > kMaxSegments) return fail(kSegmentCountInvalid);
  for (const auto& segment : request.segments)
    if (!is_valid_segment(segment)) return fail(kSegmentInvalid);
  uint64_t words = 0;
  for (const auto& segment : request.segments) words += count_words(segment.text);
  const uint32_t reserve = voice_reserve_cents(words);
  if (request.remaining_budget_cents < reserve) return fail(fill(kBudgetTooLow, reserve));
  return {};
}

std::string voice_error_message(const Error& error) {
  const std::string& outermost = error.outermost();
  // This is a case-sensitive substring test. "The remaining episode budget is too low..." contains
  // "budget" and is shown as it is.
  for (std::string_view word : kSubjectWords)
    if (outermost.find(word) != std::string::npos) return outermost;
  return kGenericFailure;
}

}  // namespace qv::voice
