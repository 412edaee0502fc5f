/*
 * Checks the readers of the worker's status answer and of its nested output record. status_body
 * wraps an output text in a full answer that also carries undeclared keys, including a nested
 * updatedAt, so the tests show those are skipped at any depth. Failure tables pin the exact
 * message and column. The output tests build variants of kOutput by appending or replacing one
 * member.
 */
#include "apps/desktop/records/worker_answers.h"

#include <gtest/gtest.h>

#include "apps/desktop/records/tests/test_util.h"

namespace qv {
namespace {

using testing_records::read_error;
using testing_records::read_ok;

struct Case {
  std::string input;
  std::string expected;
};

// sizeBytes is 18446744073709551615, the largest u64, and durationSeconds is written as an
// integer.
const char* const kOutput =
    R"({"sha256":"ab","sizeBytes":18446744073709551615,"durationSeconds":12,"videoCodec":"h264",)"
    R"("pixelFormat":"yuv420p","width":1920,"height":1080,"fps":30,"colorPrimaries":"bt709",)"
    R"("colorTransfer":"bt709","colorSpace":"bt709","audioCodec":"aac"})";

// output is pasted verbatim as result.output, so a broken output makes the whole answer fail.
std::string status_body(std::string_view output) {
  return std::string(R"({"jobId":"qv-1","status":"completed","progress":"frame=10 fps=48.5",)") +
         R"("result":{"sourceFingerprint":"ff","output":)" + std::string(output) +
         R"(},"updatedAt":{"nested":[1,{"deep":true}]}})";
}

TEST(WorkerStatus, ReadsTheAnswerSkippingTheWorkersOwnKeys) {
  auto status = read_worker_status_body(status_body(kOutput));
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(status->status, "completed");
  ASSERT_TRUE(status->result);
  const WorkerOutput& out = status->result->output;
  // The largest u64 is read without loss.
  EXPECT_EQ(out.size_bytes, 18446744073709551615u);
  EXPECT_EQ(out.duration_seconds, 12.0);  // an integer taken as its float value
  EXPECT_EQ(out.color_range, "");          // absent: the empty text
  EXPECT_EQ(out.fps, 30u);
  EXPECT_EQ(status->error, std::nullopt);

  // Only status and progress are required; result and error may be absent or null, and both read
  // as nullopt.
  const WorkerStatus minimal = read_ok<WorkerStatus>(R"({"status":"queued","progress":""})");
  EXPECT_EQ(minimal, (WorkerStatus{"queued", "", std::nullopt, std::nullopt}));
  EXPECT_EQ(read_ok<WorkerStatus>(R"({"status":"queued","progress":"","result":null,"error":null})"),
            minimal);
  // The array form must list all four fields, with null for an absent result.
  EXPECT_EQ(read_ok<WorkerStatus>(R"(["failed","",null,"VIDAR_OZAD: x"])"),
            (WorkerStatus{"failed", "", std::nullopt, "VIDAR_OZAD: x"}));
}

TEST(WorkerStatus, FailureTable) {
  // A skipped value is still checked for syntax, so [1,} fails at the brace in column 13. nil
  // fails at column 39, the i, the first character that cannot continue null. An empty text fails
  // at column 0.
  const std::vector<Case> cases = {
      {R"({"progress":""})", "missing field `status` at line 1 column 15"},
      {R"({"status":"s"})", "missing field `progress` at line 1 column 14"},
      {R"({"jobId":"j"})", "missing field `status` at line 1 column 13"},
      {R"({"result":null,"result":{}})", "duplicate field `result` at line 1 column 23"},
      {R"({"error":null,"error":"e"})", "duplicate field `error` at line 1 column 21"},
      {R"({"extra":[1,}],"status":"s"})", "expected value at line 1 column 13"},
      {R"(["s","",null])", "invalid length 3, expected struct WorkerStatus with 4 elements at line 1 column 13"},
      {R"({"status":"s","progress":""} {})", "trailing characters at line 1 column 30"},
      {R"({"status":"s","progress":"","result":nil})", "expected ident at line 1 column 39"},
      {"[]", "invalid length 0, expected struct WorkerStatus with 4 elements at line 1 column 2"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error<WorkerStatus>(c.input), c.expected) << c.input;

  // An unknown key may repeat, and its value may nest deeper than records may (it is skipped).
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // The mood key appears twice without a duplicate error, and its 200-deep nested array is
  // skipped.
  EXPECT_EQ(read_ok<WorkerStatus>(R"({"mood":1,"status":"s","mood":)" + deep + R"(,"progress":"p"})"),
            (WorkerStatus{"s", "p", std::nullopt, std::nullopt}));

  // Bytes that are not UTF-8 inside a text fail (an HTTP body is not trusted to be UTF-8).
  EXPECT_EQ(read_worker_status_body("{\"status\":\"\xff\",\"progress\":\"\"}").error().message,
            "invalid unicode code point");
}

TEST(WorkerOutput, FieldRules) {
  // with appends one member before the final brace of kOutput; replace swaps the first occurrence
  // of from.
  auto with = [](std::string_view key_value) {
    std::string text = kOutput;
    text.insert(text.size() - 1, std::string(",") + std::string(key_value));
    return text;
  };
  auto replace = [](std::string_view from, std::string_view to) {
    std::string text = kOutput;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  EXPECT_EQ(read_ok<WorkerOutput>(with(R"("colorRange":"tv")")).color_range, "tv");
  // An undeclared codecTag is ignored, giving a record equal to the plain one.
  EXPECT_EQ(read_ok<WorkerOutput>(with(R"("codecTag":"avc1")")), read_ok<WorkerOutput>(kOutput));

  // back is how far before the end the error sits; for colorRange null it is 1, the last character
  // of null just before the closing brace.
  auto error_at_end = [](const std::string& text, std::string_view message, size_t back) {
    EXPECT_EQ(read_error<WorkerOutput>(text),
              std::string(message) + " at line 1 column " + std::to_string(text.size() - back))
        << text;
  };
  error_at_end(with(R"("colorRange":null)"), "invalid type: null, expected a string", 1);

  // u32 fields refuse any number written with a decimal point, even a whole one like 30.0, and f64
  // fields refuse null and strings.
  const std::vector<Case> cases = {
      {R"({"fps":29.97})", "invalid type: floating point `29.97`, expected u32 at line 1 column 12"},
      {R"({"fps":30.0})", "invalid type: floating point `30.0`, expected u32 at line 1 column 11"},
      {R"({"width":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 11"},
      {R"({"width":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 19"},
      {R"({"sizeBytes":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 15"},
      {R"({"durationSeconds":null})", "invalid type: null, expected f64 at line 1 column 23"},
      {R"({"durationSeconds":"12"})", "invalid type: string \"12\", expected f64 at line 1 column 23"},
      {R"(["a",1,2.5,"v","p"])",
       "invalid length 6, expected struct WorkerOutput with 13 elements at line 1 column 19"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error<WorkerOutput>(c.input), c.expected) << c.input;

  // A key missing deep inside `result.output` fails the whole answer at that object's end.
  const std::string no_codec = replace(R"(,"audioCodec":"aac")", "");
  const std::string body = status_body(no_codec);
  const size_t close = body.find(R"("bt709"})") + 8;
  EXPECT_EQ(read_error<WorkerStatus>(body),
            "missing field `audioCodec` at line 1 column " + std::to_string(close));
}

}  // namespace
}  // namespace qv
