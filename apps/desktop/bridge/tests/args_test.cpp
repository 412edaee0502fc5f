// The argument records: defaults, null rules, wrong types, unknown keys and the array forms.
#include "apps/desktop/bridge/args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/desktop/bridge/tests/test_support.h"

namespace qv::bridge {
namespace {

using testing::tree;

// Parses text with tree, reads it into R through read_argument, and returns either the error text
// or the sentinel "<read>" on success, so one table can mix accepted and refused inputs as plain
// strings.
template <typename R>
std::string failure(std::string_view text) {
  ArgResult<R> read = read_argument<R>(tree(text));
  // The sentinel cannot be mistaken for a real error, because every expected error here starts
  // with invalid, unknown or missing.
  if (read) return "<read>";
  return read.error();
}

// Reads text that must succeed. A failure is recorded along with the input and its error, and a
// default R is returned so the test keeps running instead of dereferencing an empty result.
template <typename R>
R read(std::string_view text) {
  ArgResult<R> result = read_argument<R>(tree(text));
  EXPECT_TRUE(result) << text << ": " << (result ? "" : result.error());
  return result ? std::move(*result) : R{};
}

// One table row. Since the expected string is compared whole, any change in wording, key list or
// count in the reader's messages fails the row.
struct Case {
  std::string json;
  std::string expected;  // the failure text, or "<read>"
};

template <typename R>
void check_cases(const std::vector<Case>& cases) {
  // The input text is streamed after each mismatch, so a failing row identifies itself.
  for (const Case& c : cases) EXPECT_EQ(failure<R>(c.json), c.expected) << c.json;
}

// "[e,e,...]" with n copies of the given element texts (cycled).
std::string array_of(const std::vector<std::string>& elements, size_t n) {
  // Element i is elements[i % size], so array_of with the texts 1 and 2 and n = 3 gives [1,2,1].
  // The list must be nonempty whenever n > 0, because the modulo needs a nonzero size.
  std::string out = "[";
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    out += elements[i % elements.size()];
  }
  return out + "]";
}

// An array holding the first n of the given elements.
std::string prefix(const std::vector<std::string>& elements, size_t n) {
  // Copies the first n texts and asks for exactly n, so each text appears once and nothing cycles;
  // n must not exceed the list's size. With the texts "e", [] and null, n = 2 gives ["e",[]].
  return array_of(std::vector<std::string>(elements.begin(), elements.begin() + n), n);
}

// A minimal scene with only the two required keys, so motion takes its default of push_in.
const std::string kScene = R"({"sourcePath":"/s.png","durationSeconds":4})";
// Leaves out description, which defaults to the empty string.
const std::string kProject = R"({"projectId":"p","projectTitle":"t"})";

// ---- Project and library ----

TEST(bridge_args, ReadersAreTheRecordsOwn) {
  // X::from_json and read_argument<X> are one reader.
  EXPECT_EQ(RunpodJobKey::from_json(tree(R"(["e","f"])")).value().source_fingerprint, "f");
  // A bare value where a struct is expected produces an error naming both the offending value and
  // the struct.
  EXPECT_EQ(ThumbnailRequest::from_json(tree("1")).error(), "invalid type: integer `1`, expected struct ThumbnailRequest");
}

TEST(bridge_args, ProjectInput) {
  // The id keeps its surrounding spaces, and an empty name with schemaVersion 0 is accepted: the
  // reader checks types, not content.
  ProjectInput p = read<ProjectInput>(R"({"id":" a ","name":"","schemaVersion":0,"payload":null,"updatedAt":"u"})");
  EXPECT_EQ(p.id, " a ");
  // A null payload counts as present; only a missing payload key fails, as the missing field row
  // below shows.
  EXPECT_TRUE(p.payload.is_null());
  // Payload equality ignores key order: the input lists b before a, yet it equals a tree that
  // lists a first.
  EXPECT_EQ(read<ProjectInput>(R"({"id":"a","name":"n","schemaVersion":2,"payload":{"b":1,"a":[1]},"updatedAt":"u"})")
                .payload,
            tree(R"({"a":[1],"b":1})"));

  // When several keys are faulty, the reported error follows ascending key order, not the order in
  // the text. In {"aaa":1,"name":5}, aaa sorts first, so the unknown key is reported; in
  // {"zzz":1,"name":5}, name sorts before zzz, so its type error wins. Unknown and ill-typed keys
  // are reported before any missing field. In array form, an ill-typed element is reported before
  // a short length.
  check_cases<ProjectInput>({
      {R"({"title":"x"})", "unknown field `title`, expected one of `id`, `name`, `schemaVersion`, `payload`, `updatedAt`"},
      {R"({"aaa":1,"name":5})", "unknown field `aaa`, expected one of `id`, `name`, `schemaVersion`, `payload`, `updatedAt`"},
      {R"({"zzz":1,"name":5})", "invalid type: integer `5`, expected a string"},
      {R"({"id":"a","name":"n","schemaVersion":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"schemaVersion":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"schemaVersion":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"id":"a","name":"n","schemaVersion":1,"updatedAt":"u"})", "missing field `payload`"},
      {R"({})", "missing field `id`"},
      {R"(["a","n",1,null,"u"])", "<read>"},
      {R"(["a","n",1,null])", "invalid length 4, expected struct ProjectInput with 5 elements"},
      {R"(["a","n",1,null,"u",6])", "invalid length 6, expected fewer elements in array"},
      {R"(["a",2])", "invalid type: integer `2`, expected a string"},
      {R"("project")", "invalid type: string \"project\", expected struct ProjectInput"},
  });
}

TEST(bridge_args, LibraryItemInput) {
  // base has every key except the optional parentId; both an absent parentId and a null one read
  // as nullopt.
  const std::string base = R"("id":"s","kind":"series","name":"n","schemaVersion":1,"payload":{},"updatedAt":"u")";
  EXPECT_EQ(read<LibraryItemInput>("{" + base + "}").parent_id, std::nullopt);
  EXPECT_EQ(read<LibraryItemInput>("{" + base + R"(,"parentId":null})").parent_id, std::nullopt);
  // An empty string is kept as a present value rather than being folded into nullopt.
  EXPECT_EQ(read<LibraryItemInput>("{" + base + R"(,"parentId":""})").parent_id, std::optional<std::string>(""));

  // Seven texts in field order, plus "x" to overflow. prefix(2) stops just before parentId; the
  // reader fills that optional slot, counts it, then misses name, so the error reports length 3,
  // not 2.
  const std::vector<std::string> elements = {R"("e")", R"("episode")", R"("s")", R"("n")", "1", "{}", R"("u")",
                                             R"("x")"};
  // "with 7 elements" gives the record's field count. An array longer than that fails with
  // "expected fewer elements" instead, as prefix(8) shows.
  check_cases<LibraryItemInput>({
      {prefix(elements, 2), "invalid length 3, expected struct LibraryItemInput with 7 elements"},
      {prefix(elements, 6), "invalid length 6, expected struct LibraryItemInput with 7 elements"},
      {prefix(elements, 7), "<read>"},
      {prefix(elements, 8), "invalid length 8, expected fewer elements in array"},
      {R"(["e","episode",null,"n",1,{},"u"])", "<read>"},
      {"{" + base + R"(,"parentId":5})", "invalid type: integer `5`, expected a string"},
      {R"("item")", "invalid type: string \"item\", expected struct LibraryItemInput"},
  });
}

// ---- Local render ----

TEST(bridge_args, RenderSceneInput) {
  // 4294967295 is the largest u32 and is accepted. The rows below refuse one more and -1 as
  // invalid values, and refuse 2.5 as an invalid type.
  RenderSceneInput scene = read<RenderSceneInput>(R"({"sourcePath":"/a b.png","durationSeconds":4294967295})");
  EXPECT_EQ(scene.source_path, std::filesystem::path("/a b.png"));
  EXPECT_EQ(scene.duration_seconds, 4294967295u);
  // motion is absent, so it takes push_in; an explicit JSON null is not treated as absent and is
  // refused below.
  EXPECT_EQ(scene.motion, CameraMotion::push_in);
  // A variant may also be given as a one-key map whose value is null. The rows below refuse a
  // non-null value, an empty map and a map with two keys.
  EXPECT_EQ(read<RenderSceneInput>(R"({"sourcePath":"a","durationSeconds":0,"motion":{"still":null}})").motion,
            CameraMotion::still);
  // In array form, the trailing motion may also be left out.
  EXPECT_EQ(read<RenderSceneInput>(R"(["a",1])").motion, CameraMotion::push_in);

  // Variant names are matched exactly, so Push_In fails; the error lists all five names in
  // declaration order.
  const std::string motions = "one of `still`, `push_in`, `pull_out`, `pan_left`, `pan_right`";
  check_cases<RenderSceneInput>({
      {R"({"sourcePath":"a","durationSeconds":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"sourcePath":"a","durationSeconds":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"sourcePath":"a","durationSeconds":2.5})", "invalid type: floating point `2.5`, expected u32"},
      {R"({"sourcePath":"a","durationSeconds":"5"})", "invalid type: string \"5\", expected u32"},
      {R"({"sourcePath":"a","durationSeconds":1,"motion":null})", "invalid type: null, expected string or map"},
      {R"({"sourcePath":"a","durationSeconds":1,"motion":{"push_in":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"sourcePath":"a","durationSeconds":1,"motion":{}})", "invalid value: map, expected map with a single key"},
      {R"({"sourcePath":"a","durationSeconds":1,"motion":{"still":null,"pan_left":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"sourcePath":"a","durationSeconds":1,"motion":"Push_In"})", "unknown variant `Push_In`, expected " + motions},
      {R"({"sourcePath":"a","durationSeconds":1,"motion":{"zoom":null}})", "unknown variant `zoom`, expected " + motions},
      {R"({"sourcePath":"a","durationSeconds":1,"motion":[]})", "invalid type: sequence, expected string or map"},
      {R"({"sourcePath":null,"durationSeconds":1})", "invalid type: null, expected path string"},
      {R"([])", "invalid length 0, expected struct RenderSceneInput with 3 elements"},
      {R"(["a"])", "invalid length 1, expected struct RenderSceneInput with 3 elements"},
      {R"(["a",1,"still",4])", "invalid length 4, expected fewer elements in array"},
  });
}

TEST(bridge_args, ProjectExportMetadata) {
  EXPECT_EQ(read<ProjectExportMetadata>(kProject).description, "");
  // description defaults to "" in both object and array form, but unlike an optional it may not be
  // null.
  EXPECT_EQ(read<ProjectExportMetadata>(R"(["p","t"])").description, "");
  check_cases<ProjectExportMetadata>({
      {R"({"projectId":"p","projectTitle":"t","description":null})", "invalid type: null, expected a string"},
      {R"([])", "invalid length 0, expected struct ProjectExportMetadata with 3 elements"},
      {R"(["p"])", "invalid length 1, expected struct ProjectExportMetadata with 3 elements"},
      {R"(true)", "invalid type: boolean `true`, expected struct ProjectExportMetadata"},
  });
}

TEST(bridge_args, RenderExportRequest) {
  // The smallest accepted request has only scenes, outputPath, preset and project: the audio and
  // ffmpeg paths read as nullopt, overwrite reads as false, and the scene's motion as push_in.
  const std::string minimal =
      R"({"scenes":[)" + kScene + R"(],"outputPath":"/o.mp4","preset":"master4k30","project":)" + kProject + "}";
  RenderExportRequest r = read<RenderExportRequest>(minimal);
  EXPECT_EQ(r.audio_path, std::nullopt);
  EXPECT_EQ(r.ffmpeg_path, std::nullopt);
  EXPECT_FALSE(r.overwrite);
  EXPECT_EQ(r.preset, RenderPresetId::master4k30);
  ASSERT_EQ(r.scenes.size(), 1u);
  EXPECT_EQ(r.scenes[0].motion, CameraMotion::push_in);
  // Optional paths may also be given as an explicit null, which reads the same as absent.
  const std::string with_nulls =
      R"({"scenes":[],"audioPath":null,"ffmpegPath":null,"outputPath":"/o.mp4","preset":"master4k30","project":)" +
      kProject + "}";
  EXPECT_EQ(read<RenderExportRequest>(with_nulls).audio_path, std::nullopt);
  // Reads preset in map form together with an explicit overwrite of true.
  EXPECT_TRUE(read<RenderExportRequest>(R"({"scenes":[],"outputPath":"o","preset":{"vertical1080p30":null},"project":)" +
                                        kProject + R"(,"overwrite":true})")
                  .overwrite);

  // The unknown-field message lists keys in field order, which is also the order of the array
  // slots below.
  const std::string keys = "one of `scenes`, `audioPath`, `outputPath`, `preset`, `project`, `ffmpegPath`, `overwrite`";
  // Field-ordered texts plus a trailing "0" to overflow. audioPath at slot 1 and ffmpegPath at
  // slot 5 are optional and overwrite has a default. So prefix(1) reports length 2, because the
  // empty audio slot is counted before outputPath is missed, and prefixes of 5, 6 and 7 all read.
  const std::vector<std::string> elements = {"[]", "null", R"("/o.mp4")", R"("delivery1080p24")", kProject, "null",
                                             "false", "0"};
  // The aaa and zzz rows repeat the ascending-key rule: audioPath's bad type wins over zzz and
  // scenes, while aaa sorts ahead of it. Key names are case sensitive, so OutputPath is unknown. A
  // bad value inside a scene surfaces that scene's own error.
  check_cases<RenderExportRequest>({
      {R"({"zzz":1})", "unknown field `zzz`, expected " + keys},
      {R"({"aaa":1,"audioPath":5})", "unknown field `aaa`, expected " + keys},
      {R"({"audioPath":5,"zzz":1})", "invalid type: integer `5`, expected path string"},
      {R"({"audioPath":5,"scenes":[1]})", "invalid type: integer `5`, expected path string"},
      {R"({"OutputPath":"o"})", "unknown field `OutputPath`, expected " + keys},
      {R"({})", "missing field `scenes`"},
      {R"({"scenes":[],"preset":"master4k30"})", "missing field `outputPath`"},
      {R"({"scenes":[],"outputPath":"o","preset":"master4k30","project":)" + kProject + R"(,"overwrite":null})",
       "invalid type: null, expected a boolean"},
      {R"({"scenes":[],"outputPath":"o","preset":"Delivery1080p24"})",
       "unknown variant `Delivery1080p24`, expected one of `delivery1080p24`, `delivery1080p30`, `master4k24`, "
       "`master4k30`, `vertical1080p30`"},
      {R"({"scenes":[)" + kScene + R"(,{"sourcePath":"b","durationSeconds":-3}]})",
       "invalid value: integer `-3`, expected u32"},
      {R"({"scenes":{}})", "invalid type: map, expected a sequence"},
      {R"({"scenes":["x"]})", "invalid type: string \"x\", expected struct RenderSceneInput"},
      {R"({"scenes":[],"project":5})", "invalid type: integer `5`, expected struct ProjectExportMetadata"},
      {R"("x")", "invalid type: string \"x\", expected struct RenderExportRequest"},
      {R"(12)", "invalid type: integer `12`, expected struct RenderExportRequest"},
      {R"(null)", "invalid type: null, expected struct RenderExportRequest"},
      {prefix(elements, 0), "invalid length 0, expected struct RenderExportRequest with 7 elements"},
      {prefix(elements, 1), "invalid length 2, expected struct RenderExportRequest with 7 elements"},
      {prefix(elements, 2), "invalid length 2, expected struct RenderExportRequest with 7 elements"},
      {prefix(elements, 3), "invalid length 3, expected struct RenderExportRequest with 7 elements"},
      {prefix(elements, 4), "invalid length 4, expected struct RenderExportRequest with 7 elements"},
      {prefix(elements, 5), "<read>"},
      {prefix(elements, 6), "<read>"},
      {prefix(elements, 7), "<read>"},
      {prefix(elements, 8), "invalid length 8, expected fewer elements in array"},
  });
}

TEST(bridge_args, AutomaticEditRequest) {
  // This request has no outputPath or overwrite key, so both are refused as unknown even though
  // RenderExportRequest accepts them.
  const std::string keys =
      "one of `episodeId`, `sourceRevision`, `scenes`, `audioPath`, `preset`, `project`, `ffmpegPath`";
  // Seven field-ordered texts. prefix(6) leaves out only the optional ffmpegPath and reads.
  // prefix(3) stops before the optional audioPath, so the error counts that slot and reports
  // length 4.
  const std::vector<std::string> elements = {R"("e")", R"("r")", "[]", "null", R"("delivery1080p30")", kProject, "null"};
  AutomaticEditRequest r = read<AutomaticEditRequest>(prefix(elements, 6));
  EXPECT_EQ(r.episode_id, "e");
  EXPECT_EQ(r.preset, RenderPresetId::delivery1080p30);
  check_cases<AutomaticEditRequest>({
      {R"({"outputPath":"o"})", "unknown field `outputPath`, expected " + keys},
      {R"({"overwrite":true})", "unknown field `overwrite`, expected " + keys},
      {prefix(elements, 0), "invalid length 0, expected struct AutomaticEditRequest with 7 elements"},
      {prefix(elements, 1), "invalid length 1, expected struct AutomaticEditRequest with 7 elements"},
      {prefix(elements, 2), "invalid length 2, expected struct AutomaticEditRequest with 7 elements"},
      {prefix(elements, 3), "invalid length 4, expected struct AutomaticEditRequest with 7 elements"},
      {prefix(elements, 4), "invalid length 4, expected struct AutomaticEditRequest with 7 elements"},
      {prefix(elements, 5), "invalid length 5, expected struct AutomaticEditRequest with 7 elements"},
      {prefix(elements, 7), "<read>"},
      {R"({"episodeId":"e","scenes":[],"preset":"master4k24","project":)" + kProject + "}",
       "missing field `sourceRevision`"},
  });
}

TEST(bridge_args, RenderValidationAndThumbnailRequests) {
  // Two of the three slots are enough, because the missing third slot, ffmpegPath, is optional.
  RenderValidationRequest v = read<RenderValidationRequest>(R"(["/o.mp4","master4k24"])");
  EXPECT_EQ(v.output_path, std::filesystem::path("/o.mp4"));
  EXPECT_EQ(v.ffmpeg_path, std::nullopt);
  check_cases<RenderValidationRequest>({
      {R"([])", "invalid length 0, expected struct RenderValidationRequest with 3 elements"},
      {R"(["/o.mp4"])", "invalid length 1, expected struct RenderValidationRequest with 3 elements"},
      {R"({"outputPath":"o"})", "missing field `preset`"},
      {R"({"ffmpegPath":1})", "invalid type: integer `1`, expected path string"},
  });

  // sourcePaths may be empty, and the fifth field may be left out both here and in the
  // four-element array below; only arrays of three or fewer elements fail.
  ThumbnailRequest t = read<ThumbnailRequest>(R"({"episodeId":"e","sourceRevision":"r","sourcePaths":[],"aspectRatio":"any"})");
  EXPECT_TRUE(t.source_paths.empty());
  // Paths keep their text exactly as given; the relative "b" is not resolved against anything.
  EXPECT_EQ(read<ThumbnailRequest>(R"(["e","r",["/a.png","b"],"16:9"])").source_paths,
            (std::vector<std::filesystem::path>{"/a.png", "b"}));
  check_cases<ThumbnailRequest>({
      {R"([])", "invalid length 0, expected struct ThumbnailRequest with 5 elements"},
      {R"(["e"])", "invalid length 1, expected struct ThumbnailRequest with 5 elements"},
      {R"(["e","r"])", "invalid length 2, expected struct ThumbnailRequest with 5 elements"},
      {R"(["e","r",[]])", "invalid length 3, expected struct ThumbnailRequest with 5 elements"},
      {R"({"sourcePaths":["a",1]})", "invalid type: integer `1`, expected path string"},
      {R"({"aspectRatio":16})", "invalid type: integer `16`, expected a string"},
  });
}

// ---- Cloud render ----

const std::string kCloudScene = R"({"path":"/s.png","durationSeconds":5,"cameraMotion":"pan_left"})";
// A full cloud request; costCapCents 0 is accepted by the reader. Its scene uses the keys path and
// cameraMotion rather than sourcePath and motion, and cameraMotion has no default, as the missing
// field row below shows.
const std::string kCloudRequest = R"({"episodeId":"e","scenes":[)" + kCloudScene +
                                  R"(],"preset":"vertical1080p30","maxHourlyRateCents":90,"costCapCents":0})";

TEST(bridge_args, RunpodRenderRequest) {
  RunpodRenderRequest r = read<RunpodRenderRequest>(kCloudRequest);
  EXPECT_EQ(r.preset, CloudPreset::vertical1080p30);
  EXPECT_EQ(r.audio_path, std::nullopt);
  // allowPremiumFallback defaults to false when it is left out.
  EXPECT_FALSE(r.allow_premium_fallback);
  ASSERT_EQ(r.scenes.size(), 1u);
  EXPECT_EQ(r.scenes[0].camera_motion, CameraMotion::pan_left);

  // Eight fields in order plus "0" to overflow. audioPath and ffmpegPath at slots 2 and 3 are
  // optional, so prefixes of 2, 3 and 4 all report length 4, the slot of preset; prefix(7) reads
  // because allowPremiumFallback has a default.
  const std::vector<std::string> elements = {R"("e")", "[]", "null", "null", R"("master4k24")", "1", "2", "true", "0"};
  EXPECT_FALSE(read<RunpodRenderRequest>(prefix(elements, 7)).allow_premium_fallback);
  const std::string scene_keys = "one of `path`, `durationSeconds`, `cameraMotion`";
  // cameraMotion is required both as a key and as the third array slot of a scene, so a
  // two-element scene fails.
  check_cases<RunpodRenderRequest>({
      {prefix(elements, 0), "invalid length 0, expected struct RunpodRenderRequest with 8 elements"},
      {prefix(elements, 1), "invalid length 1, expected struct RunpodRenderRequest with 8 elements"},
      {prefix(elements, 2), "invalid length 4, expected struct RunpodRenderRequest with 8 elements"},
      {prefix(elements, 3), "invalid length 4, expected struct RunpodRenderRequest with 8 elements"},
      {prefix(elements, 4), "invalid length 4, expected struct RunpodRenderRequest with 8 elements"},
      {prefix(elements, 5), "invalid length 5, expected struct RunpodRenderRequest with 8 elements"},
      {prefix(elements, 6), "invalid length 6, expected struct RunpodRenderRequest with 8 elements"},
      {prefix(elements, 8), "<read>"},
      {prefix(elements, 9), "invalid length 9, expected fewer elements in array"},
      {R"({"allowPremiumFallback":null})", "invalid type: null, expected a boolean"},
      {R"({"costCapCents":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"scenes":[{"path":"a","durationSeconds":1}]})", "missing field `cameraMotion`"},
      {R"({"scenes":[{"path":"a","durationSeconds":1,"motion":"still"}]})",
       "unknown field `motion`, expected " + scene_keys},
      {R"({"scenes":[["a",1]]})", "invalid length 2, expected struct RunpodSceneInput with 3 elements"},
      {R"({"scenes":[["a",1,"still",0]]})", "invalid length 4, expected fewer elements in array"},
      {R"({"preset":7})", "invalid type: integer `7`, expected string or map"},
      {R"({"episodeId":"e","scenes":[],"preset":"master4k24","maxHourlyRateCents":1})", "missing field `costCapCents`"},
  });
}

TEST(bridge_args, StartRequestAndJobKey) {
  // StartRequest skips unknown keys: note is ignored even though it holds an arbitrary array.
  StartRequest s = read<StartRequest>(R"({"request":)" + kCloudRequest + R"(,"costAcknowledged":false,"note":[1,{}]})");
  EXPECT_FALSE(s.cost_acknowledged);
  EXPECT_EQ(s.request.episode_id, "e");
  // Array form: the nested request first, then costAcknowledged.
  EXPECT_TRUE(read<StartRequest>(R"([)" + kCloudRequest + R"(,true])").cost_acknowledged);
  // A capitalized Request is skipped, not refused, so request is reported missing.
  // costAcknowledged sorts before request, so its type error wins. Unknown keys are still refused
  // inside the nested request. In [{}], the element is read before the length is checked, so the
  // nested missing field wins over length 1.
  check_cases<StartRequest>({
      {R"({"request":)" + kCloudRequest + "}", "missing field `costAcknowledged`"},
      {R"({"Request":)" + kCloudRequest + R"(,"costAcknowledged":true})", "missing field `request`"},
      {R"({"costAcknowledged":"true","request":5})", "invalid type: string \"true\", expected a boolean"},
      {R"({"costAcknowledged":true,"request":{"zzz":1}})",
       "unknown field `zzz`, expected one of `episodeId`, `scenes`, `audioPath`, `ffmpegPath`, `preset`, "
       "`maxHourlyRateCents`, `costCapCents`, `allowPremiumFallback`"},
      {R"({"costAcknowledged":true,"request":null})", "invalid type: null, expected struct RunpodRenderRequest"},
      {R"([])", "invalid length 0, expected struct StartRequest with 2 elements"},
      {R"([{}])", "missing field `episodeId`"},
      {R"([)" + kCloudRequest + R"(])", "invalid length 1, expected struct StartRequest with 2 elements"},
      {R"([)" + kCloudRequest + R"(,true,1])", "invalid length 3, expected fewer elements in array"},
      {R"(false)", "invalid type: boolean `false`, expected struct StartRequest"},
  });

  // An empty fingerprint is accepted. With only two keys, the unknown-field message reads "`a` or
  // `b`" instead of "one of".
  RunpodJobKey key = read<RunpodJobKey>(R"({"episodeId":"e","sourceFingerprint":""})");
  EXPECT_EQ(key.source_fingerprint, "");
  check_cases<RunpodJobKey>({
      {R"({"episodeId":"e","sourceFingerprint":"f","jobId":"j"})",
       "unknown field `jobId`, expected `episodeId` or `sourceFingerprint`"},
      {R"([])", "invalid length 0, expected struct RunpodJobKey with 2 elements"},
      {R"(["e"])", "invalid length 1, expected struct RunpodJobKey with 2 elements"},
      {R"(["e","f","g"])", "invalid length 3, expected fewer elements in array"},
  });
}

// ---- Story ----

const std::string kStory =
    R"("creativeBrief":"b","audience":"a","tone":"t","aspectRatio":"4:3","targetDurationSeconds":5,"modelMode":"quality","costAcknowledged":false)";

TEST(bridge_args, StoryDirectorRequest) {
  // seriesContext is optional and existingCharacters defaults to empty, so both may be left out.
  StoryDirectorRequest s = read<StoryDirectorRequest>("{" + kStory + "}");
  EXPECT_EQ(s.series_context, std::nullopt);
  EXPECT_TRUE(s.existing_characters.empty());
  EXPECT_EQ(s.model_mode, StoryModelMode::quality);
  // An empty seriesContext is kept as a present value.
  EXPECT_EQ(read<StoryDirectorRequest>("{" + kStory + R"(,"seriesContext":""})").series_context,
            std::optional<std::string>(""));
  EXPECT_EQ(read<StoryDirectorRequest>("{" + kStory + R"(,"seriesContext":null,"existingCharacters":[]})").series_context,
            std::nullopt);
  // Array form with modelMode as a map, and a cast that mixes an array character with an object
  // character; each ExistingCharacter may take either form independently.
  StoryDirectorRequest with_cast = read<StoryDirectorRequest>(
      R"(["b","a","t","16:9",60,{"balanced":null},true,null,[["n","r","a","p",true],{"name":"m","role":"r","appearance":"a","personality":"p","locked":false}]])");
  EXPECT_EQ(with_cast.model_mode, StoryModelMode::balanced);
  ASSERT_EQ(with_cast.existing_characters.size(), 2u);
  EXPECT_TRUE(with_cast.existing_characters[0].locked);
  EXPECT_EQ(with_cast.existing_characters[1].name, "m");

  // The nine fields in order plus "0" to overflow. prefix(7) reads because seriesContext is
  // optional and existingCharacters has a default.
  const std::vector<std::string> elements = {R"("b")", R"("a")", R"("t")", R"("16:9")", "60", R"("quality")", "true",
                                             "null", "[]", "0"};
  // existingCharacters defaults when absent, but an explicit null is refused. The tone and
  // audience row repeats the ascending-key rule: audience is reported even though tone comes first
  // in the text. 1e2 is read as a float and printed as 100.0, so an exponent makes even an
  // integral number fail u32. Strings in errors keep their quote and backslash escapes.
  check_cases<StoryDirectorRequest>({
      {"{" + kStory + R"(,"existingCharacters":null})", "invalid type: null, expected a sequence"},
      {"{" + kStory + R"(,"title":"x"})",
       "unknown field `title`, expected one of `creativeBrief`, `audience`, `tone`, `aspectRatio`, "
       "`targetDurationSeconds`, `modelMode`, `costAcknowledged`, `seriesContext`, `existingCharacters`"},
      {R"({"creativeBrief":"b","aspectRatio":"1:1"})", "missing field `audience`"},
      {R"({"tone":1})", "invalid type: integer `1`, expected a string"},
      {R"({"tone":1,"audience":false})", "invalid type: boolean `false`, expected a string"},
      {R"({"modelMode":"Quality"})", "unknown variant `Quality`, expected `quality` or `balanced`"},
      {R"({"modelMode":"fast"})", "unknown variant `fast`, expected `quality` or `balanced`"},
      {R"({"targetDurationSeconds":60.5})", "invalid type: floating point `60.5`, expected u32"},
      {R"({"targetDurationSeconds":"a\"b\\c"})", R"(invalid type: string "a\"b\\c", expected u32)"},
      {R"({"targetDurationSeconds":1e2})", "invalid type: floating point `100.0`, expected u32"},
      {R"({"targetDurationSeconds":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"targetDurationSeconds":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {"{" + kStory + R"(,"existingCharacters":[{"name":"n","role":"r","appearance":"a","personality":"p"}]})",
       "missing field `locked`"},
      {"{" + kStory + R"(,"existingCharacters":["n"]})", "invalid type: string \"n\", expected struct ExistingCharacter"},
      {"{" + kStory + R"(,"existingCharacters":[["n","r","a","p"]]})",
       "invalid length 4, expected struct ExistingCharacter with 5 elements"},
      {"{" + kStory + R"(,"existingCharacters":[["n","r","a","p",true,1]]})",
       "invalid length 6, expected fewer elements in array"},
      {"{" + kStory + R"(,"existingCharacters":[{"name":"n","id":1}]})",
       "unknown field `id`, expected one of `name`, `role`, `appearance`, `personality`, `locked`"},
      {prefix(elements, 6), "invalid length 6, expected struct StoryDirectorRequest with 9 elements"},
      {prefix(elements, 0), "invalid length 0, expected struct StoryDirectorRequest with 9 elements"},
      {prefix(elements, 7), "<read>"},
      {prefix(elements, 8), "<read>"},
      {prefix(elements, 10), "invalid length 10, expected fewer elements in array"},
  });
}

// ---- Media and upload ----

TEST(bridge_args, OpenAIImageGenerationRequest) {
  // Five required keys are enough: negativePrompt reads as nullopt, and transparentBackground and
  // overwrite read as false.
  const std::string minimal =
      R"({"prompt":"p","outputPath":"/i.png","size":"1536x1024","spendApproved":false,"authorizedMaximumCents":0})";
  OpenAIImageGenerationRequest r = read<OpenAIImageGenerationRequest>(minimal);
  EXPECT_EQ(r.negative_prompt, std::nullopt);
  EXPECT_FALSE(r.transparent_background);
  EXPECT_FALSE(r.overwrite);
  EXPECT_EQ(r.size, OpenAIImageSize::size1536x1024);
  // size may also come in map form. Its variant names are the dimension strings, matched exactly,
  // so 1024X1024 fails below.
  EXPECT_EQ(read<OpenAIImageGenerationRequest>(
                R"({"prompt":"p","negativePrompt":null,"outputPath":"o","size":{"1024x1536":null},"transparentBackground":true,"spendApproved":true,"authorizedMaximumCents":5})")
                .size,
            OpenAIImageSize::size1024x1536);

  // Eight fields in order plus "0". negativePrompt at slot 1 is optional and the booleans at slots
  // 4 and 5 have defaults. So prefix(1) reports length 2, and prefix(4) reports 6: the reader
  // fills both booleans, then misses spendApproved.
  const std::vector<std::string> elements = {R"("p")", "null", R"("o")", R"("1024x1024")", "false", "false", "true",
                                             "7", "0"};
  const std::string length = ", expected struct OpenAIImageGenerationRequest with 8 elements";
  // A boolean with a default still refuses an explicit null, as the first two rows show.
  check_cases<OpenAIImageGenerationRequest>({
      {R"({"transparentBackground":null})", "invalid type: null, expected a boolean"},
      {R"({"overwrite":null})", "invalid type: null, expected a boolean"},
      {R"({"size":"1024X1024"})", "unknown variant `1024X1024`, expected one of `1024x1024`, `1536x1024`, `1024x1536`"},
      {R"({"model":"x"})",
       "unknown field `model`, expected one of `prompt`, `negativePrompt`, `outputPath`, `size`, "
       "`transparentBackground`, `overwrite`, `spendApproved`, `authorizedMaximumCents`"},
      {prefix(elements, 0), "invalid length 0" + length},
      {prefix(elements, 1), "invalid length 2" + length},
      {prefix(elements, 2), "invalid length 2" + length},
      {prefix(elements, 3), "invalid length 3" + length},
      {prefix(elements, 4), "invalid length 6" + length},
      {prefix(elements, 6), "invalid length 6" + length},
      {prefix(elements, 7), "invalid length 7" + length},
      {prefix(elements, 8), "<read>"},
      {prefix(elements, 9), "invalid length 9, expected fewer elements in array"},
  });
}

TEST(bridge_args, RunwareImageRequest) {
  // width accepts the full u32 range; 1024.0 below is refused as a float even though it is
  // integral.
  RunwareImageRequest r = read<RunwareImageRequest>(R"(["e","r","a","p",4294967295,768,2])");
  EXPECT_EQ(r.width, 4294967295u);
  // remainingBudgetCents is required: leaving it out fails, and any value above 4294967295 is
  // refused.
  check_cases<RunwareImageRequest>({
      {R"({"width":1024.0})", "invalid type: floating point `1024.0`, expected u32"},
      {R"({"width":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"remainingBudgetCents":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"(["e","r","a","p",1,1])", "invalid length 6, expected struct RunwareImageRequest with 7 elements"},
      {R"({"episodeId":"e","sourceRevision":"r","assetName":"a","prompt":"p","width":1,"height":1})",
       "missing field `remainingBudgetCents`"},
  });
}

TEST(bridge_args, VoiceRequest) {
  // Segments may mix array and object forms. The voice text is not checked against any list, so
  // "nobody" reads.
  VoiceRequest v = read<VoiceRequest>(R"({"episodeId":"e","sourceRevision":"r","segments":[["hi","nobody"],{"text":"t","voice":"alloy"}],"remainingBudgetCents":25})");
  ASSERT_EQ(v.segments.size(), 2u);
  EXPECT_EQ(v.segments[0].voice, "nobody");
  // An empty segments array is accepted.
  EXPECT_TRUE(read<VoiceRequest>(R"(["e","r",[],1])").segments.empty());
  // VoiceRequest's four slots have no optional tail, so three elements fail.
  check_cases<VoiceRequest>({
      {R"({"segments":null})", "invalid type: null, expected a sequence"},
      {R"({"segments":[{"text":"t"}]})", "missing field `voice`"},
      {R"({"segments":[{"text":"t","voice":"v","speed":1}]})", "unknown field `speed`, expected `text` or `voice`"},
      {R"({"segments":[["t"]]})", "invalid length 1, expected struct VoiceSegment with 2 elements"},
      {R"({"segments":[5]})", "invalid type: integer `5`, expected struct VoiceSegment"},
      {R"(["e","r",[],1,2])", "invalid length 5, expected fewer elements in array"},
      {R"(["e","r",[]])", "invalid length 3, expected struct VoiceRequest with 4 elements"},
  });
}

TEST(bridge_args, YouTubeUploadRequest) {
  const std::string base =
      R"("finalVideoPath":"/v.mp4","title":"T","description":"","privacy":"public","madeForKids":false)";
  // Unknown keys are skipped here, even a differently cased Title that holds an array; the real
  // title is still read, and the two optional fields read as nullopt.
  YouTubeUploadRequest y = read<YouTubeUploadRequest>("{" + base + R"(,"tags":5,"Title":[1]})");
  EXPECT_EQ(y.title, "T");
  EXPECT_EQ(y.thumbnail_path, std::nullopt);
  EXPECT_EQ(y.expected_channel_id, std::nullopt);
  EXPECT_EQ(read<YouTubeUploadRequest>("{" + base + R"(,"thumbnailPath":null,"expectedChannelId":"UC1"})").expected_channel_id,
            std::optional<std::string>("UC1"));
  // In array form, both optional slots must be present, though null is allowed: the rows below
  // show that five or six elements fail, unlike records whose trailing optionals may be left out.
  EXPECT_EQ(read<YouTubeUploadRequest>(R"(["/v.mp4","T","d","private",true,"/t.png",null])").thumbnail_path,
            std::optional<std::filesystem::path>("/t.png"));
  const std::string length = ", expected struct YouTubeUploadRequest with 7 elements";
  // Because Title is skipped rather than refused, a miscased key surfaces as a missing title
  // field.
  check_cases<YouTubeUploadRequest>({
      {R"({"finalVideoPath":"/v.mp4","Title":"T","description":"","privacy":"p","madeForKids":false})",
       "missing field `title`"},
      {R"({"finalVideoPath":"/v.mp4","title":"T","description":"","privacy":"p"})", "missing field `madeForKids`"},
      {R"({"madeForKids":"no"})", "invalid type: string \"no\", expected a boolean"},
      {R"(["/v.mp4","T","d","private",true])", "invalid length 5" + length},
      {R"(["/v.mp4","T","d","private",true,null])", "invalid length 6" + length},
      {R"(["/v.mp4","T","d","private",true,null,null,1])", "invalid length 8, expected fewer elements in array"},
  });
}

}  // namespace
}  // namespace qv::bridge
