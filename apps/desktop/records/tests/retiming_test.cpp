/*
 * Checks the AutomaticRetiming record in three settings: its compact JSON text read and written,
 * its optional reading where null means absent, and its place in the pretty export metadata
 * object. export_text builds that object member by member, ending with the retiming when one is
 * given. The tests then compare whole documents, indentation and commas included. The failure
 * table computes some columns from kRetimingText so they follow its length.
 */
#include "apps/desktop/records/retiming.h"

#include <gtest/gtest.h>

#include "apps/desktop/records/tests/test_util.h"

namespace qv {
namespace {

using testing_records::read_error;
using testing_records::read_ok;

// The three scene durations sum to the retimed 24 seconds; the narration is 20000 ms, that is 20
// seconds.
const AutomaticRetiming kRetiming{30, 20000, 24, {8, 8, 8}, "Scenes shortened to fit the narration"};
const char* const kRetimingText =
    R"({"originalDurationSeconds":30,"narrationDurationMilliseconds":20000,)"
    R"("retimedDurationSeconds":24,"sceneDurationsSeconds":[8,8,8],)"
    R"("message":"Scenes shortened to fit the narration"})";

TEST(AutomaticRetiming, CompactRoundTrip) {
  // to_json_text writes compact text, keys in field order with no white space, and can fail, hence
  // the check before dereferencing.
  auto text = json::to_json_text(kRetiming);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, kRetimingText);
  EXPECT_EQ(read_ok<AutomaticRetiming>(*text), kRetiming);
  // The array form lists the five fields in declaration order.
  EXPECT_EQ(read_ok<AutomaticRetiming>(R"([30,20000,24,[8,8,8],"Scenes shortened to fit the narration"])"),
            kRetiming);
  // An unknown key is skipped; a narration beyond 32 bits is read.
  std::string with_note = kRetimingText;
  // Inserting at index 1 puts the unknown key right after the opening brace, before every known
  // key.
  with_note.insert(1, R"("note":true,)");
  EXPECT_EQ(read_ok<AutomaticRetiming>(with_note), kRetiming);
  // 4294967296 is 2^32, one past the u32 range, so the narration field is wider than 32 bits,
  // while retimedDurationSeconds fails at the same number in the table below.
  EXPECT_EQ(read_ok<AutomaticRetiming>(
                R"({"originalDurationSeconds":0,"narrationDurationMilliseconds":4294967296,)"
                R"("retimedDurationSeconds":0,"sceneDurationsSeconds":[],"message":""})")
                .narration_duration_milliseconds,
            4294967296u);

  // Wraps read_optional_automatic_retiming as a whole-text reader so null and a full object can be
  // checked directly.
  auto optional = [](std::string_view input) {
    return json::read_from_json_text<std::optional<AutomaticRetiming>>(
        input, [](json::JsonTextReader& r, std::optional<AutomaticRetiming>& out) {
          return read_optional_automatic_retiming(r, out);
        });
  };
  // Spaces around null are allowed and still give nullopt.
  EXPECT_EQ(optional(" null ").value(), std::nullopt);
  EXPECT_EQ(optional(kRetimingText).value(), kRetiming);
}

TEST(AutomaticRetiming, FailureTable) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // Cutting the text before ,"message" and closing it leaves the field missing, reported at the
  // final brace, whose column equals the text's length.
  std::string no_message = kRetimingText;
  no_message = no_message.substr(0, no_message.find(R"(,"message")")) + "}";
  // The inserted "message":"a", is 14 characters, so the original key moves 14 places right;
  // adding the 9 characters of "message" to its 0-based start gives the 1-based column of its
  // closing quote, where the duplicate is reported.
  std::string twice = kRetimingText;
  twice.insert(1, R"("message":"a",)");
  // [30,20000,24,[8]] stops after four elements, reported at its closing bracket, column 17.
  const std::vector<Case> cases = {
      {no_message, "missing field `message` at line 1 column " + std::to_string(no_message.size())},
      {twice, "duplicate field `message` at line 1 column " +
                  std::to_string(std::string(kRetimingText).find(R"("message")") + 14 + 9)},
      {R"([30,20000,24,[8]])",
       "invalid length 4, expected struct AutomaticRetiming with 5 elements at line 1 column 17"},
      {R"({"retimedDurationSeconds":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 36"},
      {"5", "invalid type: integer `5`, expected struct AutomaticRetiming at line 1 column 1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(read_error<AutomaticRetiming>(c.input), c.expected) << c.input;
}

// The export metadata writer's frame: the object opens, a first member, then ours.
std::string export_text(std::span<const ExportSceneEntry> scenes,
                        const std::optional<std::string>& audio,
                        const std::optional<AutomaticRetiming>& retiming) {
  // Pretty layout puts each member on its own line, indented two spaces per level, with ": " after
  // each key.
  std::string out;
  json::JsonWriter w(out, json::Layout::pretty);
  w.begin_object();
  write_pretty_u32_field(w, "schemaVersion", 3);
  write_export_scenes(w, scenes);
  write_export_audio_file(w, audio);
  write_pretty_str_field(w, "sourceFingerprint", "ab");
  // The retiming member follows sourceFingerprint and is left out entirely when absent.
  if (retiming) write_export_automatic_retiming(w, *retiming);
  // end_pretty_object closes the object on its own line; finish must report success for the text
  // to be complete.
  end_pretty_object(w);
  EXPECT_TRUE(w.finish());
  return out;
}

TEST(ExportMetadataMembers, TwoScenesSpanFourteenLines) {
  // The second file name holds quotes, to check they are escaped in the pretty output.
  const std::vector<ExportSceneEntry> scenes = {{1, "one.png", 5, CameraMotion::push_in},
                                                {2, "t\"wo\".png", 7, CameraMotion::still}};
  const std::string text = export_text(scenes, "narration.mp3", std::nullopt);
  EXPECT_EQ(text,
            "{\n"
            "  \"schemaVersion\": 3,\n"
            "  \"scenes\": [\n"
            "    {\n"
            "      \"order\": 1,\n"
            "      \"sourceFile\": \"one.png\",\n"
            "      \"durationSeconds\": 5,\n"
            "      \"motion\": \"push_in\"\n"
            "    },\n"
            "    {\n"
            "      \"order\": 2,\n"
            "      \"sourceFile\": \"t\\\"wo\\\".png\",\n"
            "      \"durationSeconds\": 7,\n"
            "      \"motion\": \"still\"\n"
            "    }\n"
            "  ],\n"
            "  \"audioFile\": \"narration.mp3\",\n"
            "  \"sourceFingerprint\": \"ab\"\n"
            "}");
  // The member `scenes` alone: from its key line to its closing bracket, 14 lines.
  const size_t from = text.find("  \"scenes\"");
  // find gives the start of "  ],", and +3 steps past the two spaces and the bracket, so the slice
  // ends at ] and leaves out the comma.
  const size_t to = text.find("  ],") + 3;
  const std::string member = text.substr(from, to - from);
  // Fourteen lines are the key line, six lines for each scene object and the closing bracket line;
  // newlines plus one counts the lines.
  EXPECT_EQ(std::count(member.begin(), member.end(), '\n') + 1, 14);
}

TEST(ExportMetadataMembers, EmptyScenesNoAudioAndRetiming) {
  // Empty scenes print inline as [], an absent audio file prints as null, and each number of the
  // nested array takes its own line.
  const std::string text = export_text({}, std::nullopt, kRetiming);
  EXPECT_EQ(text,
            "{\n"
            "  \"schemaVersion\": 3,\n"
            "  \"scenes\": [],\n"
            "  \"audioFile\": null,\n"
            "  \"sourceFingerprint\": \"ab\",\n"
            "  \"automaticRetiming\": {\n"
            "    \"originalDurationSeconds\": 30,\n"
            "    \"narrationDurationMilliseconds\": 20000,\n"
            "    \"retimedDurationSeconds\": 24,\n"
            "    \"sceneDurationsSeconds\": [\n"
            "      8,\n"
            "      8,\n"
            "      8\n"
            "    ],\n"
            "    \"message\": \"Scenes shortened to fit the narration\"\n"
            "  }\n"
            "}");
  // Without retiming the member is absent and sourceFingerprint is last.
  EXPECT_TRUE(export_text({}, std::nullopt, std::nullopt).ends_with("\"sourceFingerprint\": \"ab\"\n}"));
}

}  // namespace
}  // namespace qv
