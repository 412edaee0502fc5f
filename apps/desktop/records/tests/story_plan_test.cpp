/*
 * Checks reading and writing of the story plan record and of its nested character, scene and
 * script-section records. Unlike the answer records, these reject any undeclared key with an error
 * naming the expected keys. plan_text builds one plan from the shared character and scene texts
 * and can splice extra members before its closing brace, which places an error at a computed
 * column. The response checkpoint reader, which parses the whole file before reading fields, is
 * tested last; its field errors carry no position.
 */
#include "apps/desktop/records/story_plan.h"

#include <gtest/gtest.h>

#include "apps/desktop/records/tests/test_util.h"

namespace qv {
namespace {

using testing_records::read_error;
using testing_records::read_ok;

// One character with all seven keys in declaration order, so it also matches the written form.
const char* const kCharacter =
    R"({"name":"Ada","role":"lead","appearance":"tall","personality":"calm","clothing":"coat",)"
    R"("palette":["red","blue"],"canonicalPrompt":"stick figure Ada"})";
// A scene whose cameraMotion is not a CameraMotion name and whose several texts are empty, both of
// which the reader accepts.
const char* const kScene =
    R"({"order":1,"title":"Open","narration":"Once","durationSeconds":6,"visualPurpose":"v",)"
    R"("characterAction":"walks","expression":"smile","pose":"stand","background":"park",)"
    R"("props":["kite"],"cameraFraming":"wide","cameraMotion":"dolly_zoom","artDirection":"ink",)"
    R"("imagePrompt":"","animationPrompt":"a","negativePrompt":"n","transition":"cut",)"
    R"("soundEffect":"","musicCue":"","captionEmphasis":[]})";

// extra is pasted between the scenes array and the final brace, so it must start with a comma to
// stay valid JSON.
std::string plan_text(std::string_view extra = "") {
  std::string text = R"({"title":"Kites","premise":"p","audience":"kids","tone":"warm","goal":"g",)";
  text += R"("visualStyle":"ink","continuityNotes":["same coat"],"characters":[)";
  text += kCharacter;
  text += R"(],"script":[{"kind":"hook","title":"Hi","content":"c"}],"scenes":[)";
  text += kScene;
  text += "]";
  text += extra;
  text += "}";
  return text;
}

TEST(StoryPlan, ReadsObjectFormAsWritten) {
  // read_ok throws on failure, so a reading error fails the test with its message.
  StoryPlan plan = read_ok<StoryPlan>(plan_text());
  EXPECT_EQ(plan.title, "Kites");
  ASSERT_EQ(plan.characters.size(), 1u);
  EXPECT_EQ(plan.characters[0].palette, (std::vector<std::string>{"red", "blue"}));
  ASSERT_EQ(plan.scenes.size(), 1u);
  EXPECT_EQ(plan.scenes[0].camera_motion, "dolly_zoom");  // any text, not the motion names
  EXPECT_EQ(plan.scenes[0].image_prompt, "");
  EXPECT_EQ(plan.script[0].kind, "hook");

  // The compact writer gives the same text back, keys in declaration order.
  std::string written;
  write_story_plan_buffer(written, plan);
  // Equality with plan_text shows the writer emits keys in the same order, and with no white
  // space, as this hand-built text.
  EXPECT_EQ(written, plan_text());
  EXPECT_EQ(read_story_plan_text(written).value(), plan);
}

TEST(StoryPlan, ArrayFormReadsLikeObjectForm) {
  StoryPlan object = read_ok<StoryPlan>(plan_text());
  // Array form of the plan: ten elements in field order, where the character and the script
  // section are nested arrays too but the scene stays an object, so each nested record picks its
  // form independently.
  std::string array = R"(["Kites","p","kids","warm","g","ink",["same coat"],[)";
  array += R"(["Ada","lead","tall","calm","coat",["red","blue"],"stick figure Ada"]],)";
  array += R"([["hook","Hi","c"]],[)";
  array += kScene;
  array += "]]";
  EXPECT_EQ(read_ok<StoryPlan>(array), object);
  // Keys in another order and white space between tokens read to the same record.
  EXPECT_EQ(read_ok<StoryCharacter>(
                " {\"canonicalPrompt\" : \"stick figure Ada\",\n\"palette\":[ \"red\" ,\"blue\" ],"
                "\"clothing\":\"coat\",\"personality\":\"calm\",\"appearance\":\"tall\",\t"
                "\"role\":\"lead\",\"n\\u0061me\":\"Ada\"}\r\n"),
            read_ok<StoryCharacter>(kCharacter));
}

TEST(StoryPlan, FailureTable) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // The duplicate title is reported at column 20, the closing quote of the second "title". Null
  // fails at column 4, the end of the word. In the summary row, plan_text() ends with its brace at
  // column N; after splicing, the comma sits at N and "summary" spans N+1 to N+9, so the error
  // lands at N+9.
  const std::vector<Case> cases = {
      {R"({"title":"a","title":"b"})", "duplicate field `title` at line 1 column 20"},
      {"{}", "missing field `title` at line 1 column 2"},
      {"[\"a\"]", "invalid length 1, expected struct StoryPlan with 10 elements at line 1 column 5"},
      {"null", "invalid type: null, expected struct StoryPlan at line 1 column 4"},
      {plan_text(R"(,"summary":"s")"),
       "unknown field `summary`, expected one of `title`, `premise`, `audience`, `tone`, `goal`, "
       "`visualStyle`, `continuityNotes`, `characters`, `script`, `scenes` at line 1 column " +
           std::to_string(plan_text().size() + 9)},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error<StoryPlan>(c.input), c.expected) << c.input;

  // A plan without scenes names `scenes`.
  std::string no_scenes = plan_text();
  // Dropping everything from ,"scenes" leaves the last field missing, reported at the new closing
  // brace, whose column is the text's length.
  no_scenes = no_scenes.substr(0, no_scenes.find(R"(,"scenes")")) + "}";
  EXPECT_EQ(read_error<StoryPlan>(no_scenes),
            "missing field `scenes` at line 1 column " + std::to_string(no_scenes.size()));

  // Nine elements of the ten.
  EXPECT_EQ(read_error<StoryPlan>(R"(["t","p","a","t","g","v",[],[],[]])"),
            "invalid length 9, expected struct StoryPlan with 10 elements at line 1 column 34");
}

TEST(StoryPlan, NestedRecordFailures) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // An unknown key fails at its closing quote, column 5 for "id". An eighth element gives trailing
  // characters at its opening quote, column 29. A comma before the closing bracket fails at that
  // bracket.
  const std::vector<Case> character = {
      {R"({"id":"c1"})",
       "unknown field `id`, expected one of `name`, `role`, `appearance`, `personality`, "
       "`clothing`, `palette`, `canonicalPrompt` at line 1 column 5"},
      {R"({"palette":"red"})", "invalid type: string \"red\", expected a sequence at line 1 column 16"},
      {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"palette":null})", "invalid type: null, expected a sequence at line 1 column 15"},
      {"{}", "missing field `name` at line 1 column 2"},
      {R"(["a","b","c","d","e",[]])",
       "invalid length 6, expected struct StoryCharacter with 7 elements at line 1 column 24"},
      {R"(["a","b","c","d","e",[],"g","h"])", "trailing characters at line 1 column 29"},
      {R"(["a","b","c","d","e",[],"g",])", "trailing comma at line 1 column 29"},
  };
  for (const Case& c : character)
    EXPECT_EQ(read_error<StoryCharacter>(c.input), c.expected) << c.input;

  // Counts are u32: -1 and 2^32 are value errors, while 7.5, a string and null are type errors.
  // Each is reported at the last character of the offending value.
  const std::vector<Case> scene = {
      {R"({"order":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 11"},
      {R"({"durationSeconds":7.5})",
       "invalid type: floating point `7.5`, expected u32 at line 1 column 22"},
      {R"({"durationSeconds":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 29"},
      {R"({"durationSeconds":"5"})", "invalid type: string \"5\", expected u32 at line 1 column 22"},
      {R"({"durationSeconds":null})", "invalid type: null, expected u32 at line 1 column 23"},
      {R"({"narration":"n"})", "missing field `order` at line 1 column 17"},
      {R"({"order":1,"durationSeconds":2})", "missing field `title` at line 1 column 31"},
      {R"({"title":"a","title":"a"})", "duplicate field `title` at line 1 column 20"},
      {"7", "invalid type: integer `7`, expected struct StoryScene at line 1 column 1"},
      {R"("s")", "invalid type: string \"s\", expected struct StoryScene at line 1 column 3"},
  };
  for (const Case& c : scene) EXPECT_EQ(read_error<StoryScene>(c.input), c.expected) << c.input;

  // Without captionEmphasis the last key is named.
  std::string scene_text = kScene;
  // Removing captionEmphasis, the final key, shows that it too is required.
  scene_text = scene_text.substr(0, scene_text.find(R"(,"captionEmphasis")")) + "}";
  EXPECT_EQ(read_error<StoryScene>(scene_text),
            "missing field `captionEmphasis` at line 1 column " + std::to_string(scene_text.size()));
  // Zero and large durations are read; limits are the director's.
  EXPECT_EQ(read_error<StoryScene>(std::string(kScene).replace(
                std::string(kScene).find("\"durationSeconds\":6"), 19, "\"durationSeconds\":0")),
            "<ok>");

  // A script section takes exactly kind, title and content, each a string; a number, null or list
  // for kind is a type error.
  const std::vector<Case> section = {
      {R"({"mood":1})",
       "unknown field `mood`, expected one of `kind`, `title`, `content` at line 1 column 7"},
      {R"({"kind":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"kind":null})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"kind":[1]})", "invalid type: sequence, expected a string at line 1 column 8"},
      {R"(["a","b"])",
       "invalid length 2, expected struct StoryScriptSection with 3 elements at line 1 column 9"},
      {R"(["a","b","c","d"])", "trailing characters at line 1 column 14"},
      {R"(["a","b","c",])", "trailing comma at line 1 column 14"},
  };
  for (const Case& c : section)
    EXPECT_EQ(read_error<StoryScriptSection>(c.input), c.expected) << c.input;

  // A failure inside a list element fails the whole plan with the element's position.
  std::string plan = plan_text();
  // The 24-character palette list becomes a string; at adds the 15 characters of "palette":"red"
  // to its 0-based start, giving the 1-based column of the closing quote, where the nested error
  // is reported.
  plan.replace(plan.find(R"("palette":["red","blue"])"), 24, R"("palette":"red")");
  const size_t at = plan.find(R"("palette":"red")") + 15;
  EXPECT_EQ(read_error<StoryPlan>(plan),
            "invalid type: string \"red\", expected a sequence at line 1 column " + std::to_string(at));
}

TEST(ResponseCheckpoint, ReadsFromTheParsedFile) {
  // The fingerprint is 64 copies of one letter, and createdAt is kept as plain text.
  const ResponseCheckpoint expected{std::string(64, 'a'), "resp_1", "2026-01-02T03:04:05+00:00"};
  std::string written;
  // Checkpoint keys are written compactly in field order: fingerprint, responseId, createdAt.
  write_response_checkpoint_buffer(written, expected);
  EXPECT_EQ(written, R"({"fingerprint":")" + std::string(64, 'a') +
                         R"(","responseId":"resp_1","createdAt":"2026-01-02T03:04:05+00:00"})");
  // The file writer may hand over the text in pieces; PieceSink joins them, and the joined text
  // must equal the buffer form.
  testing_records::PieceSink file;
  ASSERT_TRUE(write_response_checkpoint_file(file, expected));
  EXPECT_EQ(file.text, written);
  EXPECT_EQ(read_response_checkpoint_text(written).value(), expected);

  // A repeated key keeps its last value (the file is parsed whole first).
  auto twice = read_response_checkpoint_text(
      R"({"fingerprint":"x","fingerprint":"y","responseId":"r","createdAt":"c"})");
  // A duplicate key, which the other readers here reject, is accepted by this reader.
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->fingerprint, "y");
  // Array form.
  EXPECT_EQ(read_response_checkpoint_text(R"(["f","r","c"])").value(),
            (ResponseCheckpoint{"f", "r", "c"}));
}

TEST(ResponseCheckpoint, FailuresCarryNoPosition) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // Field errors carry no line and column, and a surplus array element reads as an invalid length
  // rather than as trailing characters; only the syntax error in the last row, at the brace in
  // column 16, keeps a position.
  const std::vector<Case> cases = {
      {R"({"fingerprint":"f","responseId":"r","createdAt":5})",
       "invalid type: integer `5`, expected a string"},
      {R"({"fingerprint":"f","responseId":"r","createdAt":"c","model":"m"})",
       "unknown field `model`, expected one of `fingerprint`, `responseId`, `createdAt`"},
      // Keys are visited in ascending order: the unknown key aaa comes before the bad createdAt.
      {R"({"createdAt":5,"aaa":1})",
       "unknown field `aaa`, expected one of `fingerprint`, `responseId`, `createdAt`"},
      {R"({"responseId":"r"})", "missing field `fingerprint`"},
      {"null", "invalid type: null, expected struct ResponseCheckpoint"},
      {R"(["a","b"])", "invalid length 2, expected struct ResponseCheckpoint with 3 elements"},
      {R"(["a","b","c","d"])", "invalid length 4, expected fewer elements in array"},
      // A syntax fault of the file keeps its position.
      {R"({"fingerprint":})", "expected value at line 1 column 16"},
  };
  for (const Case& c : cases) {
    // The checkpoint reader is called directly and its error text compared as is, so the missing
    // position is checked literally.
    auto result = read_response_checkpoint_text(c.input);
    ASSERT_FALSE(result) << c.input;
    EXPECT_EQ(result.error().text(), c.expected) << c.input;
  }
}

}  // namespace
}  // namespace qv
