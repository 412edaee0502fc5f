/*
 * Tests validate_voice_request, voice_reserve_cents, count_words and voice_error_message through
 * cases that pin each limit from both sides. The rules run in a fixed order and the first failure
 * is reported, so a request that breaks several rules shows which one is checked first. Budget
 * failures name the reserve in cents, and that reserve grows with the word count of the whole
 * request.
 */
#include "apps/desktop/openai_voice/voice_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::voice {
namespace {

bridge::VoiceRequest request_of(std::vector<bridge::VoiceSegment> segments, uint32_t budget = 1000) {
  return bridge::VoiceRequest{"episode-1", "rev-1", std::move(segments), budget};
}

std::string words(size_t n) {
  std::string text;
  // n words of one letter, separated by single blanks.
  for (size_t i = 0; i < n; ++i) text += i == 0 ? "w" : " w";
  return text;
}

std::string outcome(const bridge::VoiceRequest& request) {
  auto r = validate_voice_request(request);
  // "ok" on success, otherwise the full error text, so both kinds of outcome compare as strings.
  return r ? "ok" : r.error().text();
}

TEST(VoiceRules, RulesInOrder) {
  const bridge::VoiceSegment good{"Hello there.", "alloy"};
  const std::string char3 = "\xE2\x82\xAC";  // three bytes, one character
  std::string euro4096;
  for (int i = 0; i < 4096; ++i) euro4096 += char3;
  struct Case {
    const char* name;
    bridge::VoiceRequest request;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"good", request_of({good}), "ok"},
      {"128-letter id", {std::string(128, 'a'), "r", {good}, 1000}, "ok"},
      {"129-letter id", {std::string(129, 'a'), "r", {good}, 1000}, kEpisodeIdInvalid},
      {"empty id", {"", "r", {good}, 1000}, kEpisodeIdInvalid},
      {"id with a blank", {"a b", "r", {good}, 1000}, kEpisodeIdInvalid},
      {"id with an underscore", {"a_b", "r", {good}, 1000}, kEpisodeIdInvalid},
      {"id with a dot", {"a.b", "r", {good}, 1000}, kEpisodeIdInvalid},
      {"accented id", {"caf\xC3\xA9", "r", {good}, 1000}, kEpisodeIdInvalid},
      {"both keys bad", {"a_b", "r/1", {good}, 1000}, kEpisodeIdInvalid},
      {"bad revision", {"e", "../r", {good}, 1000}, kSourceRevisionInvalid},
      {"no segments", request_of({}), kSegmentCountInvalid},
      {"501 segments", request_of(std::vector<bridge::VoiceSegment>(501, good), 100000), kSegmentCountInvalid},
      {"500 segments", request_of(std::vector<bridge::VoiceSegment>(500, good), 100000), "ok"},
      {"blank text", request_of({{" \t\xC2\xA0", "alloy"}}), kSegmentInvalid},
      {"4096 three-byte characters", request_of({{euro4096, "alloy"}}), "ok"},
      {"4095 characters between two blanks", request_of({{" " + std::string(4095, 'a') + " ", "alloy"}}),
       kSegmentInvalid},
      {"capital voice", request_of({{"Hi", "Alloy"}}), kSegmentInvalid},
      {"voice with a trailing blank", request_of({{"Hi", "alloy "}}), kSegmentInvalid},
      {"marin and cedar", request_of({{"Hi", "marin"}, {"Ho", "cedar"}}), "ok"},
      {"second of three fails before the budget", request_of({good, {"Hi", "robot"}, good}, 0), kSegmentInvalid},
      {"budget one cent short", request_of({good}, 24),
       "The remaining episode budget is too low for voice generation; reserve at least 25 cents"},
      {"budget equal to the reserve", request_of({good}, 25), "ok"},
      {"751 words with 29", request_of({{words(751), "nova"}}, 29),
       "The remaining episode budget is too low for voice generation; reserve at least 30 cents"},
      {"751 words with 30", request_of({{words(751), "nova"}}, 30), "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.request), c.expected) << c.name;
}

TEST(VoiceRules, ReserveAndWords) {
  const std::vector<std::pair<uint64_t, uint32_t>> reserves = {
      {0, 25}, {1, 25}, {750, 25}, {751, 30}, {1500, 50}, {1501, 55}, {1'024'000, 34'135}};
  for (auto [n, cents] : reserves) EXPECT_EQ(voice_reserve_cents(n), cents) << n << " words";

  // Words are split on blanks only: a hyphen joins two words, and a lone comma counts as a word.
  EXPECT_EQ(count_words("well-known"), 1u);
  EXPECT_EQ(count_words("a , b"), 3u);
  EXPECT_EQ(count_words("a\xC2\xA0" "b\xE3\x80\x80" "c"), 3u);  // no-break and ideographic spaces
  EXPECT_EQ(count_words("  \n "), 0u);
  EXPECT_EQ(count_words("Hi!  How are\tyou?"), 4u);

  // Words are counted over the whole request: 500 one-word segments are 4 blocks, so 25 cents.
  EXPECT_EQ(outcome(request_of(std::vector<bridge::VoiceSegment>(500, {"word", "ash"}), 25)), "ok");
}

TEST(VoiceRules, ErrorFilterLooksAtTheOutermostMessageOnly) {
  // Only a few outermost messages are shown as they are; every other error becomes the generic
  // failure.
  const std::string generic = kGenericFailure;
  const std::vector<std::pair<Error, std::string>> cases = {
      {Error("FFmpeg could not assemble the episode voice track"), "FFmpeg could not assemble the episode voice track"},
      {Error("OpenAI voice generation failed with HTTP status 400 Bad Request"),
       "OpenAI voice generation failed with HTTP status 400 Bad Request"},
      {Error(kEpisodeIdInvalid), kEpisodeIdInvalid},
      {Error(kSourceRevisionInvalid), generic},
      {Error("Voice retry timer failed"), generic},
      {Error("the http status was odd"), generic},
      {Error("ffmpeg crashed"), generic},
      {Error("segment 3 missing").context("Could not finalize a voice checkpoint"), generic},
      {Error("disk full").context("Could not save pending voice checkpoint for segment 4"),
       "Could not save pending voice checkpoint for segment 4"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(voice_error_message(error), text) << error.text();
}

}  // namespace
}  // namespace qv::voice
