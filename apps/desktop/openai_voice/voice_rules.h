#pragma once
// The narration request rules and the filter that turns a narration failure into the page's text.
// Pure functions: no files, no state.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "apps/desktop/bridge/args.h"
#include "apps/desktop/core/error.h"

namespace qv::voice {

inline constexpr char kEpisodeIdInvalid[] = "Episode id is not valid";
inline constexpr char kSourceRevisionInvalid[] = "Voice source revision is not valid";
inline constexpr char kSegmentCountInvalid[] = "Voice input must contain between 1 and 500 segments";
inline constexpr char kSegmentInvalid[] = "Each voice segment must contain between 1 and 4096 characters";
inline constexpr char kBudgetTooLow[] =
    "The remaining episode budget is too low for voice generation; reserve at least {} cents";
inline constexpr char kGenericFailure[] =
    "Voice generation failed. Completed voice segments were preserved; retry resumes from the first missing segment.";

inline constexpr size_t kMaxSegments = 500;
inline constexpr size_t kMaxSegmentCharacters = 4096;

// Whether `voice` is one of the speech service's voice names (exact, case-sensitive).
bool is_voice_name(std::string_view voice);
// Runs of characters without the Unicode White_Space property.
uint64_t count_words(std::string_view utf8);
// Cents that must be left in the budget: 5 per started block of 150 words, at least 25.
uint32_t voice_reserve_cents(uint64_t words);

// The first rule the request breaks, as an error with one message.
Result<void> validate_voice_request(const bridge::VoiceRequest& request);

// The page's text for any narration failure: the outermost message when it names its subject,
// else the generic sentence.
std::string voice_error_message(const Error& error);

}  // namespace qv::voice
