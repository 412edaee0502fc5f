// The reply records: exact bytes for full and minimal values, and the upload receipt reader.
#include "apps/desktop/bridge/replies.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "apps/desktop/bridge/tests/test_support.h"

namespace qv::bridge {
namespace {

// Serializes through the type's own to_json. On failure it records a non-fatal failure carrying
// the error text and returns an empty string, so the caller's EXPECT_EQ also fails and shows a
// readable mismatch instead of dereferencing an error.
template <typename T>
std::string written(T value) {
  Result<std::string> text = T::to_json(std::move(value));
  EXPECT_TRUE(text) << (text ? "" : text.error().text());
  return text ? *text : "";
}

// The full value pins every key and the key order. bytesWritten of 123456789012 is wider than 32
// bits, so it also checks that the count is written as a 64-bit integer.
TEST(bridge_replies, RenderResult) {
  RenderResult full{"/out/ep 1.mp4", "/out/ep 1.export.json", 123456789012, "delivery1080p24", 1920, 1080, 24,
                    "jpeg-pc-to-bt709-tv-v1", 12, 15, {5, 7}, 2, true, true, "Scenes were shortened"};
  EXPECT_EQ(written(full),
            R"({"outputPath":"/out/ep 1.mp4","metadataPath":"/out/ep 1.export.json","bytesWritten":123456789012,)"
            R"("presetName":"delivery1080p24","width":1920,"height":1080,"fps":24,"videoRangePolicy":"jpeg-pc-to-bt709-tv-v1",)"
            R"("durationSeconds":12,"originalDurationSeconds":15,"sceneDurationsSeconds":[5,7],"sceneCount":2,)"
            R"("cached":true,"retimed":true,"retimingMessage":"Scenes were shortened"})");
  // In a default value, strings come out empty, numbers 0, the list as [] and both flags false.
  // retimingMessage is left out entirely rather than written as null.
  EXPECT_EQ(written(RenderResult{}),
            R"({"outputPath":"","metadataPath":"","bytesWritten":0,"presetName":"","width":0,"height":0,"fps":0,)"
            R"("videoRangePolicy":"","durationSeconds":0,"originalDurationSeconds":0,"sceneDurationsSeconds":[],)"
            R"("sceneCount":0,"cached":false,"retimed":false})");

  // Only one path field is damaged, and everything else is default.
  RenderResult bad;
  bad.metadata_path = "/x/\xFF.json";
  Result<std::string> failed = RenderResult::to_json(bad);
  // A path whose bytes are not valid UTF-8 fails the whole reply with the path message, so no
  // partial JSON is produced.
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "path contains invalid UTF-8 characters");
}

TEST(bridge_replies, TextsAreEscapedOnlyWhereNeeded) {
  // The input mixes every escaping case: a quote, a backslash, a newline, a tab, control byte
  // 0x01, a slash, DEL 0x7F and the two-byte UTF-8 sequence C3 A9.
  RenderValidationResult v{"a\"b\\c\nd\te\x01/\x7F\xC3\xA9", 1, "p", 2, 3, 4};
  EXPECT_EQ(written(v), "{\"outputPath\":\"a\\\"b\\\\c\\nd\\te\\u0001/\x7F\xC3\xA9\",\"bytesWritten\":1,"
                        "\"presetName\":\"p\",\"width\":2,\"height\":3,\"fps\":4}");
  // text_reply_json writes a bare JSON string rather than an object.
  EXPECT_EQ(*text_reply_json("Quorvane native core ready"), "\"Quorvane native core ready\"");
  EXPECT_EQ(*text_reply_json("C:\\x \"y\""), R"("C:\\x \"y\"")");
  // Invalid UTF-8 in a plain text reply is refused, just as it is in a path field.
  EXPECT_FALSE(text_reply_json("/bin/\xFF"));
}

TEST(bridge_replies, ThumbnailAndMediaResults) {
  EXPECT_EQ(written(ThumbnailResult{"/t.png", 1280, 720, 2048, false, "/s.png"}),
            R"({"outputPath":"/t.png","width":1280,"height":720,"bytesWritten":2048,"cached":false,"sourcePath":"/s.png"})");

  // negative_prompt and actual_cost_cents are left empty here, so the nested object must write
  // them as null, not drop them.
  ImageProvenance provenance{"openai", "gpt-image-2", "req_1", "local", "2026-01-01T00:00:00+00:00", "a cat", std::nullopt,
                             "1024x1024", "high", "png", false, 500, std::nullopt};
  EXPECT_EQ(written(GeneratedImageResult{"/i.png", "data:image/png;base64,AA==", 10, 1024, 1024, "image/png", provenance}),
            R"({"outputPath":"/i.png","previewDataUrl":"data:image/png;base64,AA==","bytesWritten":10,"width":1024,)"
            R"("height":1024,"mimeType":"image/png","provenance":{"provider":"openai","model":"gpt-image-2",)"
            R"("requestId":"req_1","executionMode":"local","generatedAt":"2026-01-01T00:00:00+00:00","prompt":"a cat",)"
            R"("negativePrompt":null,"size":"1024x1024","quality":"high","outputFormat":"png",)"
            R"("transparentBackground":false,"authorizedMaximumCents":500,"actualCostCents":null}})");
  // Filling the two optional fields shows that a value replaces the null in place.
  provenance.negative_prompt = "dogs";
  provenance.actual_cost_cents = 19;
  std::string nested;
  // This overload appends the nested object to a caller's buffer. Its output ends with the
  // object's own closing brace, with no outer wrapper.
  ImageProvenance::to_json(provenance, nested);
  EXPECT_NE(nested.find(R"("negativePrompt":"dogs")"), std::string::npos);
  EXPECT_TRUE(nested.ends_with(R"("actualCostCents":19})"));

  // An empty actual cost is written as null.
  EXPECT_EQ(written(VoiceGenerationResult{"/v.mp3", "gpt-4o-mini-tts", "narrator", 3, 1, std::nullopt}),
            R"({"outputPath":"/v.mp3","model":"gpt-4o-mini-tts","voiceProfile":"narrator","segmentCount":3,)"
            R"("cachedSegments":1,"actualCostCents":null})");
  // A present cost of 25 is written as a plain integer.
  EXPECT_EQ(written(VoiceGenerationResult{"/v.mp3", "m", "p", 1, 0, 25}),
            R"({"outputPath":"/v.mp3","model":"m","voiceProfile":"p","segmentCount":1,"cachedSegments":0,"actualCostCents":25})");
  // A cost of 0 stays 0; it is not turned into null.
  EXPECT_EQ(written(RunwareImageResult{"/a.webp", 768, 1344, "runware", "m", "r", 0, false, true}),
            R"({"outputPath":"/a.webp","width":768,"height":1344,"provider":"runware","model":"m","requestId":"r",)"
            R"("actualCostCents":0,"budgetExceeded":false,"cached":true})");
}

// The plan is nested in full: premise, audience, tone, goal, visualStyle and the empty lists are
// written even though they were never set.
TEST(bridge_replies, StoryPlanResult) {
  StoryPlanResult result;
  result.plan.title = "T";
  result.plan.continuity_notes = {"n"};
  result.plan.script = {{"hook", "Open", "c"}};
  result.provider = "openai";
  result.model = "gpt-5";
  result.request_id = "resp_1";
  result.generated_at = "2026-01-01T00:00:00+00:00";
  const std::string plan =
      R"({"title":"T","premise":"","audience":"","tone":"","goal":"","visualStyle":"","continuityNotes":["n"],)"
      R"("characters":[],"script":[{"kind":"hook","title":"Open","content":"c"}],"scenes":[]})";
  // A copy of the base result, so both expectations share the same plan text and differ only in
  // tokens and cost.
  StoryPlanResult full = result;
  full.input_tokens = 10;
  // 18446744073709551615 is 2^64−1. It must print digit for digit, which shows the count is never
  // passed through a double.
  full.output_tokens = 18446744073709551615u;
  full.actual_cost_cents = 3;
  // With no token counts or cost, all three keys are present with null.
  EXPECT_EQ(written(result), R"({"plan":)" + plan + R"(,"provider":"openai","model":"gpt-5","requestId":"resp_1",)"
                             R"("generatedAt":"2026-01-01T00:00:00+00:00","inputTokens":null,"outputTokens":null,)"
                             R"("actualCostCents":null})");
  EXPECT_EQ(written(full), R"({"plan":)" + plan + R"(,"provider":"openai","model":"gpt-5","requestId":"resp_1",)"
                           R"("generatedAt":"2026-01-01T00:00:00+00:00","inputTokens":10,)"
                           R"("outputTokens":18446744073709551615,"actualCostCents":3})");
}

TEST(bridge_replies, CredentialAndCloudReplies) {
  // The two credential replies use different key names for the same yes/no answer.
  EXPECT_EQ(written(CredentialStatus{true}), R"({"configured":true})");
  EXPECT_EQ(written(RunpodCredentialStatus{false}), R"({"apiKeyConfigured":false})");

  // balanceUsd of 25.0 keeps its trailing .0, so a whole-number double is still written as a
  // float.
  RunpodPreflightResult preflight{true, 25.0, 480, "ab12", "qv-render-ab12", "Ready", {"NVIDIA L4", "NVIDIA A40"},
                                  true, true, "Retimed to the narration"};
  EXPECT_EQ(written(preflight),
            R"({"ready":true,"balanceUsd":25.0,"estimatedMaximumCents":480,"sourceFingerprint":"ab12",)"
            R"("jobId":"qv-render-ab12","message":"Ready","gpuLadder":["NVIDIA L4","NVIDIA A40"],)"
            R"("safeToFallback":true,"retimed":true,"retimingMessage":"Retimed to the narration"})");
  // Unlike RenderResult, this reply writes an empty balance and an empty retimingMessage as null
  // instead of omitting them.
  EXPECT_EQ(written(RunpodPreflightResult{}),
            R"({"ready":false,"balanceUsd":null,"estimatedMaximumCents":0,"sourceFingerprint":"","jobId":"",)"
            R"("message":"","gpuLadder":[],"safeToFallback":false,"retimed":false,"retimingMessage":null})");
  // NaN and infinity have no JSON form, so a balance holding either is written as null.
  for (double odd : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    RunpodPreflightResult p;
    p.balance_usd = odd;
    EXPECT_NE(written(p).find(R"("balanceUsd":null)"), std::string::npos);
  }
  // 0.25 is written as exactly 0.25, the shortest form.
  preflight.balance_usd = 0.25;
  EXPECT_NE(written(preflight).find(R"("balanceUsd":0.25,)"), std::string::npos);

  // Builds a reply from a writer callback that appends the given text verbatim, or fails with the
  // path message when the text is empty. This lets a test put one failing element into a list.
  auto job = [](std::string text) {
    return RunpodJobReply{RecordWriter([text](std::string& out) -> Result<void> {
      if (text.empty()) return fail("path contains invalid UTF-8 characters");
      out += text;
      return {};
    })};
  };
  EXPECT_EQ(written(job(R"({"jobId":"a"})")), R"({"jobId":"a"})");
  // An empty list is written as [].
  EXPECT_EQ(*to_json(std::vector<RunpodJobReply>{}), "[]");
  // Elements are joined by commas in order, with no spaces.
  EXPECT_EQ(*to_json(std::vector<RunpodJobReply>{job(R"({"jobId":"a"})"), job(R"({"jobId":"b"})")}),
            R"([{"jobId":"a"},{"jobId":"b"}])");
  // A RunpodJob of the records layer is its own reply, written by its own writer.
  RunpodJob cloud_job;
  // Only a few fields are set, and the rest stay default.
  cloud_job.job_id = "qv-render-ab";
  cloud_job.status = RunpodJobStatus::cancel_requested;
  cloud_job.fps = 29.5;
  std::string expected;
  // The records layer's own buffer writer supplies the expected bytes, so the reply must delegate
  // to it exactly.
  ASSERT_TRUE(write_runpod_job_buffer(expected, cloud_job));
  EXPECT_EQ(written(RunpodJobReply(cloud_job)), expected);
  EXPECT_TRUE(expected.starts_with(R"({"jobId":"qv-render-ab",)"));
  // A path built from raw bytes including 0xFF, which is not valid UTF-8.
  cloud_job.output_path = std::filesystem::path(std::string("/renders/") + char(0xFF) + ".mp4");
  Result<std::string> bad_path = RunpodJobReply::to_json(cloud_job);
  ASSERT_FALSE(bad_path);
  EXPECT_EQ(bad_path.error().text(), "path contains invalid UTF-8 characters");

  // The second element fails, so the whole list fails with its error; the first element's output
  // is not returned.
  Result<std::string> failed = to_json(std::vector<RunpodJobReply>{job("{}"), job("")});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "path contains invalid UTF-8 characters");
}

TEST(bridge_replies, YouTubeReplies) {
  EXPECT_EQ(written(YouTubeUploadPreflight{"UC1", "Chan", "private", 1048576, true, false}),
            R"({"channelId":"UC1","channelTitle":"Chan","privacy":"private","videoBytes":1048576,)"
            R"("thumbnailReady":true,"existingReceipt":false})");
  // Empty channel fields are written as null.
  EXPECT_EQ(written(YouTubeAuthorizationStatus{true, false, std::nullopt, std::nullopt}),
            R"({"clientConfigured":true,"authorized":false,"channelId":null,"channelTitle":null})");
  EXPECT_EQ(written(YouTubeAuthorizationStatus{true, true, "UC1", "Chan"}),
            R"({"clientConfigured":true,"authorized":true,"channelId":"UC1","channelTitle":"Chan"})");
  // The quotes inside the title are escaped.
  EXPECT_EQ(written(YouTubeChannelIdentity{"UC1", "Chan \"One\""}), R"({"channelId":"UC1","channelTitle":"Chan \"One\""})");
  EXPECT_EQ(written(YouTubeUploadResult{"vid", "https://youtu.be/vid", "unlisted", 99, false, true}),
            R"({"videoId":"vid","youtubeUrl":"https://youtu.be/vid","privacy":"unlisted","bytesUploaded":99,)"
            R"("thumbnailUploaded":false,"cached":true})");
}

TEST(bridge_replies, UploadReceiptReadsBackAndRefusesDamage) {
  // bytesUploaded is 2^64−1, the largest u64, which must survive the round trip.
  const YouTubeUploadResult receipt{"vid", "https://youtu.be/vid", "private", 18446744073709551615u, true, false};
  const std::string bytes = written(receipt);
  Result<YouTubeUploadResult> back = deserialize_youtube_upload_result(bytes);
  ASSERT_TRUE(back) << back.error().text();
  // The bytes that were written read back into a value equal to the original.
  EXPECT_EQ(*back, receipt);

  // Maps success to the marker <read> and failure to its error text, so each case compares as a
  // single string.
  auto read_text = [](std::string_view text) -> std::string {
    Result<YouTubeUploadResult> r = deserialize_youtube_upload_result(text);
    return r ? "<read>" : r.error().text();
  };
  // Holds every field except cached.
  const std::string six = R"("videoId":"v","youtubeUrl":"u","privacy":"p","bytesUploaded":1,"thumbnailUploaded":false)";
  // Unknown keys, even with nested objects and arrays, are skipped. Trailing whitespace, including
  // the newline, is accepted.
  EXPECT_EQ(read_text("{" + six + R"(,"cached":true,"extra":{"a":[1,2]}} )" "\n"), "<read>");
  // The array form is accepted, with the fields taken in declaration order.
  EXPECT_EQ(read_text(R"(["v","u","p",1,false,true])"), "<read>");
  // Leaving out cached fails, and the error gives the line and column where reading stopped.
  EXPECT_EQ(read_text("{" + six + "}"), "missing field `cached` at line 1 column 90");
  // A repeated key is refused; the last value does not win.
  EXPECT_EQ(read_text(R"({"videoId":"a","videoId":"b"})"), "duplicate field `videoId` at line 1 column 24");
  // A negative number is refused for the unsigned byte count.
  EXPECT_EQ(read_text(R"({"bytesUploaded":-1})"), "invalid value: integer `-1`, expected u64 at line 1 column 19");
  // A fractional number is refused for an integer field.
  EXPECT_EQ(read_text(R"({"bytesUploaded":1.5})"), "invalid type: floating point `1.5`, expected u64 at line 1 column 20");
  // Any non-whitespace after the object is refused.
  EXPECT_EQ(read_text("{" + six + R"(,"cached":true}x)"), "trailing characters at line 1 column 105");
  // An array of five items is refused because all six fields are required.
  EXPECT_EQ(read_text(R"(["v","u","p",1,false])"),
            "invalid length 5, expected struct YouTubeUploadResult with 6 elements at line 1 column 21");
  // A top-level string is refused as the wrong type.
  EXPECT_EQ(read_text(R"("v")"), "invalid type: string \"v\", expected struct YouTubeUploadResult at line 1 column 3");
}

TEST(bridge_replies, LibraryReplies) {
  EXPECT_EQ(written(ProjectSummary{"p1", "Pilot", 1, "2026-01-01T00:00:00.000Z"}),
            R"({"id":"p1","name":"Pilot","schemaVersion":1,"updatedAt":"2026-01-01T00:00:00.000Z"})");
  // An empty parentId is written as null.
  EXPECT_EQ(written(LibraryItemSummary{"s1", "series", std::nullopt, "S", 1, "t"}),
            R"({"id":"s1","kind":"series","parentId":null,"name":"S","schemaVersion":1,"updatedAt":"t"})");
  // An empty summary list is written as [].
  EXPECT_EQ(*to_json(std::vector<ProjectSummary>{}), "[]");
  EXPECT_EQ(*to_json(std::vector<LibraryItemSummary>{{"e1", "episode", "s1", "E", 1, "t"}, {"e2", "episode", "s1", "F", 1, "u"}}),
            R"([{"id":"e1","kind":"episode","parentId":"s1","name":"E","schemaVersion":1,"updatedAt":"t"},)"
            R"({"id":"e2","kind":"episode","parentId":"s1","name":"F","schemaVersion":1,"updatedAt":"u"}])");

  // A stored payload comes back with sorted keys and its numbers in their read form.
  json::Value payload = testing::tree(R"({"b":1,"a":1e2,"c":{"z":-2,"y":2.50,"x":[true,null,"\u00e9"]}})");
  EXPECT_EQ(written(StoredProject{"p1", "Pilot", 1, payload, "t"}),
            "{\"id\":\"p1\",\"name\":\"Pilot\",\"schemaVersion\":1,\"payload\":{\"a\":100.0,\"b\":1,\"c\":{\"x\":[true,null,"
            "\"\xC3\xA9\"],\"y\":2.5,\"z\":-2}},\"updatedAt\":\"t\"}");
  // An empty json::Value is written as null for the payload.
  EXPECT_EQ(written(StoredLibraryItem{"e1", "episode", "s1", "E", 1, json::Value(), "t"}),
            R"({"id":"e1","kind":"episode","parentId":"s1","name":"E","schemaVersion":1,"payload":null,"updatedAt":"t"})");
}

}  // namespace
}  // namespace qv::bridge
