/*
 * Checks how the worker manifest and its parts (preset, deployment, asset, bootstrap spec), the
 * cloud preset and camera motion enumerations, and the stored render request are written to and
 * read from JSON. Each record is written through a string buffer and through a `PieceSink` file
 * writer, the two must match, and the text must read back equal. Failure tables pin exact error
 * text with line and column. The manifest leaves out absent optionals entirely, while the render
 * request writes them as null. The `*_to_json_value` forms build a value tree whose keys come out
 * sorted.
 */
#include "apps/desktop/records/cloud_manifest.h"

#include <gtest/gtest.h>

#include "apps/desktop/records/cloud_request.h"
#include "apps/desktop/records/tests/test_util.h"

namespace qv {
namespace {

using testing_records::PieceSink;
using testing_records::read_error;
using testing_records::read_ok;

// One table row: the JSON text to read, and the exact error message it must produce.
struct Case {
  std::string input;
  std::string expected;
};

// Has neither audio nor retiming, and a custom_image deployment with no bundle fields, so every
// optional key is left out of the expected text.
WorkerManifest plain_manifest() {
  WorkerManifest m;
  m.schema_version = 2;
  m.video_range_policy = "jpeg-pc-to-bt709-tv-v1";
  m.job_id = "qv-render-0123";
  m.source_fingerprint = "0123abcd";
  m.preset = {1920, 1080, 30, 20};
  m.scenes = {{{"aa", 1234, "image/png"}, 5, CameraMotion::push_in},
              {{"bb", 99, "image/jpeg"}, 7, CameraMotion::still}};
  m.deployment = {"custom_image", "ghcr.io/qv/worker:2", std::nullopt, std::nullopt};
  return m;
}

// The exact bytes expected for `plain_manifest()`. The absent audio, retiming and bundle keys do
// not appear at all, not even as null.
const char* const kPlainManifestText =
    R"({"schemaVersion":2,"videoRangePolicy":"jpeg-pc-to-bt709-tv-v1","jobId":"qv-render-0123",)"
    R"("sourceFingerprint":"0123abcd","preset":{"width":1920,"height":1080,"fps":30,"crf":20},)"
    R"("scenes":[{"asset":{"sha256":"aa","sizeBytes":1234,"contentType":"image/png"},)"
    R"("durationSeconds":5,"cameraMotion":"push_in"},{"asset":{"sha256":"bb","sizeBytes":99,)"
    R"("contentType":"image/jpeg"},"durationSeconds":7,"cameraMotion":"still"}],)"
    R"("deployment":{"mode":"custom_image","imageName":"ghcr.io/qv/worker:2"}})";

TEST(WorkerManifest, WithoutAudioAndRetimingOmitsBothKeys) {
  const WorkerManifest manifest = plain_manifest();
  std::string buffer;
  write_worker_manifest_buffer(buffer, manifest);
  EXPECT_EQ(buffer, kPlainManifestText);

  PieceSink file;
  ASSERT_TRUE(write_worker_manifest_file(file, manifest));
  EXPECT_EQ(file.text, buffer);  // byte for byte
  EXPECT_GT(file.writes, 20u);   // handed to the file piece by piece

  // Reading back confirms that the omitted keys read as none.
  EXPECT_EQ(read_ok<WorkerManifest>(buffer), manifest);
  // audio given as null reads as none too.
  std::string with_null = kPlainManifestText;
  // Inserts both keys as explicit nulls just before the deployment key. They too must read as
  // none.
  with_null.insert(with_null.find(R"(,"deployment")"), R"(,"audio":null,"automaticRetiming":null)");
  EXPECT_EQ(read_ok<WorkerManifest>(with_null), manifest);
}

TEST(WorkerManifest, AudioAndRetimingRoundTrip) {
  WorkerManifest manifest = plain_manifest();
  // 18446744073709551615 is the largest unsigned 64-bit value, so the size must pass through the
  // writer without loss. The message holds quotes to check escaping.
  manifest.audio = AssetManifest{"cc", 18446744073709551615u, "audio/mpeg"};
  manifest.automatic_retiming = AutomaticRetiming{12, 9000, 9, {5, 4}, "Fitted \"to\" narration"};
  manifest.deployment = {"bootstrap", "img", "https://x/b.tgz", "dd"};
  std::string buffer;
  write_worker_manifest_buffer(buffer, manifest);
  // The search starts at the closing bracket of the scene list, proving that audio, retiming and
  // deployment follow the scenes in this order.
  EXPECT_NE(buffer.find(R"(],"audio":{"sha256":"cc","sizeBytes":18446744073709551615,)"
                        R"("contentType":"audio/mpeg"},"automaticRetiming":{)"
                        R"("originalDurationSeconds":12,"narrationDurationMilliseconds":9000,)"
                        R"("retimedDurationSeconds":9,"sceneDurationsSeconds":[5,4],)"
                        R"("message":"Fitted \"to\" narration"},"deployment":{"mode":"bootstrap",)"
                        R"("imageName":"img","bundleUrl":"https://x/b.tgz","bundleSha256":"dd"}})"),
            std::string::npos)
      << buffer;
  PieceSink file;
  ASSERT_TRUE(write_worker_manifest_file(file, manifest));
  EXPECT_EQ(file.text, buffer);
  EXPECT_EQ(read_ok<WorkerManifest>(buffer), manifest);
}

TEST(WorkerManifest, PresenceAndShape) {
  // Without videoRangePolicy: the empty text.
  std::string no_policy = kPlainManifestText;
  const size_t policy = no_policy.find(R"("videoRangePolicy")");
  // Erases from the policy key up to the jobId key, removing the key, its value and the comma.
  no_policy.erase(policy, no_policy.find(R"("jobId")") - policy);
  EXPECT_EQ(read_ok<WorkerManifest>(no_policy).video_range_policy, "");

  // A missing policy defaults to the empty text, yet an explicit null is rejected. In the fourth
  // row the missing jobId is reported at the closing brace, column 74, and a preset given as an
  // array is accepted inside the object. `[2]` reports length 2 because the policy fills in behind
  // the one element.
  const std::vector<Case> cases = {
      {R"({"schemaVersion":2,"videoRangePolicy":null})",
       "invalid type: null, expected a string at line 1 column 42"},
      {R"({"jobId":"a","jobId":"a"})", "duplicate field `jobId` at line 1 column 20"},
      {R"({"audio":null,"audio":null})", "duplicate field `audio` at line 1 column 21"},
      {R"({"schemaVersion":2,"sourceFingerprint":"f","preset":[1,2,3,4],"scenes":[]})",
       "missing field `jobId` at line 1 column 74"},
      {"[2]", "invalid length 2, expected struct WorkerManifest with 9 elements at line 1 column 3"},
      {"[]", "invalid length 0, expected struct WorkerManifest with 9 elements at line 1 column 2"},
      {R"({"extra":1})",
       "unknown field `extra`, expected one of `schemaVersion`, `videoRangePolicy`, `jobId`, "
       "`sourceFingerprint`, `preset`, `scenes`, `audio`, `automaticRetiming`, `deployment` at "
       "line 1 column 8"},
      {R"({"schemaVersion":-2})", "invalid value: integer `-2`, expected u32 at line 1 column 19"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error<WorkerManifest>(c.input), c.expected) << c.input;
}

// crf is a u8, so 255 reads and 256 fails. fps must be an integer token, and even 30.0 is
// rejected. The array form gives width, height, fps and crf in that order.
TEST(PresetManifest, NumbersAndForms) {
  EXPECT_EQ(read_ok<PresetManifest>(R"({"width":1,"height":2,"fps":3,"crf":255})").crf, 255);
  EXPECT_EQ(read_ok<PresetManifest>("[1920,1080,24,18]"), (PresetManifest{1920, 1080, 24, 18}));
  const std::vector<Case> cases = {
      {R"({"crf":256})", "invalid value: integer `256`, expected u8 at line 1 column 10"},
      {R"({"fps":29.97})", "invalid type: floating point `29.97`, expected u32 at line 1 column 12"},
      {R"({"fps":30.0})", "invalid type: floating point `30.0`, expected u32 at line 1 column 11"},
      {"[1920,1080]",
       "invalid length 2, expected struct PresetManifest with 4 elements at line 1 column 11"},
      {R"({"width":1,"height":2,"fps":3,"crf":4,"x":5})",
       "unknown field `x`, expected one of `width`, `height`, `fps`, `crf` at line 1 column 41"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error<PresetManifest>(c.input), c.expected) << c.input;

  // The fingerprint member: sorted keys, plain integers.
  std::string text;
  // The value form writes keys in sorted order, not the declared order the streaming writer uses.
  json::JsonWriter writer(text);
  writer.value(preset_manifest_to_json_value({1920, 1080, 30, 20}));
  ASSERT_TRUE(writer.finish());
  EXPECT_EQ(text, R"({"crf":20,"fps":30,"height":1080,"width":1920})");
}

TEST(DeploymentManifest, BundleKeysAreLeftOutWhenNone) {
  const DeploymentManifest plain{"custom_image", "img", std::nullopt, std::nullopt};
  std::string buffer;
  // With both bundle fields none, their keys are left out of the text.
  write_deployment_manifest_buffer(buffer, plain);
  EXPECT_EQ(buffer, R"({"mode":"custom_image","imageName":"img"})");
  PieceSink file;
  ASSERT_TRUE(write_deployment_manifest_file(file, plain));
  EXPECT_EQ(file.text, buffer);

  json::Value value = deployment_manifest_to_json_value(plain);
  ASSERT_TRUE(value.is_object());
  // The value tree also leaves out the absent keys, holding only mode and imageName.
  EXPECT_EQ(value.as_object().size(), 2u);
  std::string text;
  json::JsonWriter writer(text);
  writer.value(deployment_manifest_to_json_value({"bootstrap", "img", "u", "s"}));
  ASSERT_TRUE(writer.finish());
  EXPECT_EQ(text, R"({"bundleSha256":"s","bundleUrl":"u","imageName":"img","mode":"bootstrap"})");

  // An explicit null bundle field reads as none, and a missing bundleSha256 also reads as none. In
  // the array form the nulls fill the two bundle positions.
  EXPECT_EQ(read_ok<DeploymentManifest>(R"({"mode":"m","imageName":"i","bundleUrl":null})"),
            (DeploymentManifest{"m", "i", std::nullopt, std::nullopt}));
  EXPECT_EQ(read_ok<DeploymentManifest>(R"(["m","i",null,null])"),
            (DeploymentManifest{"m", "i", std::nullopt, std::nullopt}));
  // Only mode and imageName are required. An unknown key is reported at its closing quote.
  const std::vector<Case> cases = {
      {"{}", "missing field `mode` at line 1 column 2"},
      {R"({"mode":"m"})", "missing field `imageName` at line 1 column 12"},
      {R"({"tag":"t"})",
       "unknown field `tag`, expected one of `mode`, `imageName`, `bundleUrl`, `bundleSha256` at "
       "line 1 column 6"},
      {R"({"bundleUrl":null,"bundleUrl":"u"})", "duplicate field `bundleUrl` at line 1 column 29"},
      {R"(["m","i"])",
       "invalid length 2, expected struct DeploymentManifest with 4 elements at line 1 column 9"},
      {R"({"bundleUrl":5})", "invalid type: integer `5`, expected a string at line 1 column 14"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(read_error<DeploymentManifest>(c.input), c.expected) << c.input;
}

TEST(AssetManifestAndBootstrapSpec, FailureTable) {
  // Empty strings and a zero size are accepted; values are not checked for content.
  EXPECT_EQ(read_ok<AssetManifest>(R"({"sha256":"","sizeBytes":0,"contentType":"x/y"})"),
            (AssetManifest{"", 0, "x/y"}));
  // The keys may come in any order. The size reaches the full unsigned 64-bit range.
  EXPECT_EQ(read_ok<AssetManifest>(R"({"sizeBytes":18446744073709551615,"sha256":"a","contentType":"c"})")
                .size_bytes,
            18446744073709551615u);
  // A size must be a non-negative integer token. A negative number, a fraction or a quoted number
  // each fail with a distinct message.
  const std::vector<Case> assets = {
      {"{}", "missing field `sha256` at line 1 column 2"},
      {R"({"name":"n"})",
       "unknown field `name`, expected one of `sha256`, `sizeBytes`, `contentType` at line 1 "
       "column 7"},
      {R"({"sizeBytes":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 15"},
      {R"({"sizeBytes":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 16"},
      {R"({"sizeBytes":"12"})", "invalid type: string \"12\", expected u64 at line 1 column 17"},
  };
  for (const Case& c : assets) EXPECT_EQ(read_error<AssetManifest>(c.input), c.expected) << c.input;
  // One past the unsigned 64-bit range is a float, hence a wrong type.
  EXPECT_TRUE(read_error<AssetManifest>(R"({"sizeBytes":18446744073709551616})")
                  .starts_with("invalid type: floating point `"));

  // With only two members, the expected list reads "`a` or `b`" rather than "one of".
  const std::vector<Case> bootstrap = {
      {R"({"bundleUrl":"u","bundleSha256":"s","extra":1})",
       "unknown field `extra`, expected `bundleUrl` or `bundleSha256` at line 1 column 43"},
      {R"(["u"])", "invalid length 1, expected struct BootstrapSpec with 2 elements at line 1 column 5"},
  };
  for (const Case& c : bootstrap)
    EXPECT_EQ(read_error<BootstrapSpec>(c.input), c.expected) << c.input;
}

TEST(CloudEnumerations, TextAndValueForms) {
  // Reads a preset through the reader with a lambda. The same pattern reads camera motion below.
  auto read_preset = [](std::string_view text) {
    return json::read_from_json_text<CloudPreset>(text, [](json::JsonTextReader& r, CloudPreset& p) {
      return deserialize_cloud_preset(r, p);
    });
  };
  EXPECT_EQ(read_preset(R"("master4k30")").value(), CloudPreset::master4k30);
  // A preset also reads from a single-key object with a null value.
  EXPECT_EQ(read_preset(R"({"vertical1080p30":null})").value(), CloudPreset::vertical1080p30);
  EXPECT_EQ(read_preset(R"("Master4k30")").error().text(),
            "unknown variant `Master4k30`, expected one of `delivery1080p24`, `delivery1080p30`, "
            "`master4k24`, `master4k30`, `vertical1080p30` at line 1 column 12");
  // `message` holds the text without its location. A number is not a valid form for a preset.
  EXPECT_EQ(read_preset("5").error().message, "expected value");

  auto read_motion = [](std::string_view text) {
    return json::read_from_json_text<CameraMotion>(text, [](json::JsonTextReader& r, CameraMotion& m) {
      return deserialize_camera_motion(r, m);
    });
  };
  EXPECT_EQ(read_motion(R"({"pan_left":null})").value(), CameraMotion::pan_left);
  EXPECT_EQ(read_motion("3").error().message, "expected value");
  EXPECT_EQ(read_motion(R"("zoom")").error().message,
            "unknown variant `zoom`, expected one of `still`, `push_in`, `pull_out`, `pan_left`, "
            "`pan_right`");

  // From a parsed value.
  EXPECT_EQ(cloud_preset_from_json_value(json::Value("master4k24")).value(), CloudPreset::master4k24);
  // From a parsed value the preset may be a string, or a map with one key and a null value.
  EXPECT_EQ(cloud_preset_from_json_value(json::Object{{"master4k24", nullptr}}).value(),
            CloudPreset::master4k24);
  // An empty map fails, as does a map whose single value is not null ("unit"). A null on its own
  // is neither a string nor a map.
  EXPECT_EQ(cloud_preset_from_json_value(json::Object{}).error(),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(cloud_preset_from_json_value(json::Object{{"master4k24", 1}}).error(),
            "invalid type: integer `1`, expected unit");
  EXPECT_EQ(cloud_preset_from_json_value(json::Value(nullptr)).error(),
            "invalid type: null, expected string or map");
  // Matches a bare name, with no JSON around it.
  EXPECT_EQ(match_cloud_preset_name("delivery1080p30").value(), CloudPreset::delivery1080p30);
  // The second argument is the variant's payload; nullptr means there is none. An unknown name
  // fails before the payload is looked at.
  EXPECT_EQ(cloud_preset_from_str("x", nullptr).error(),
            "unknown variant `x`, expected one of `delivery1080p24`, `delivery1080p30`, "
            "`master4k24`, `master4k30`, `vertical1080p30`");
  const json::Value one(1);
  // A payload that is present must be null. An integer is rejected even when the name is valid.
  EXPECT_EQ(cloud_preset_from_str("master4k24", &one).error(),
            "invalid type: integer `1`, expected unit");

  PieceSink file;
  ASSERT_TRUE(write_cloud_preset_file(file, CloudPreset::delivery1080p24));
  // The file writer emits the name in quotes, the same form the reader accepts.
  EXPECT_EQ(file.text, R"("delivery1080p24")");
}

// ---- Stored cloud render request ----------------------------------------------------------

RunpodRenderRequest sample_request() {
  // The scene paths hold a space, a non-ASCII letter and quotes. The expected text shows the
  // letter written as is and the quotes escaped.
  RunpodRenderRequest r;
  r.episode_id = "ep-1";
  r.scenes = {{"/home/c/scene 1.png", 5, CameraMotion::pan_right},
              {"/home/c/é\"2\".png", 6, CameraMotion::still}};
  r.preset = CloudPreset::delivery1080p30;
  r.max_hourly_rate_cents = 250;
  r.cost_cap_cents = 900;
  return r;
}

// Writes through the file writer. A write failure is recorded, and whatever text was produced is
// still returned.
std::string write_request(const RunpodRenderRequest& r) {
  PieceSink file;
  EXPECT_TRUE(write_runpod_render_request_file(file, r));
  return file.text;
}

// Unlike the manifest, the request writes every key, with the absent paths as null and the flag as
// false.
TEST(StoredRenderRequest, WritesEveryKeyAndReadsBack) {
  const RunpodRenderRequest request = sample_request();
  const std::string text = write_request(request);
  EXPECT_EQ(text,
            R"({"episodeId":"ep-1","scenes":[{"path":"/home/c/scene 1.png","durationSeconds":5,)"
            R"("cameraMotion":"pan_right"},{"path":"/home/c/é\"2\".png","durationSeconds":6,)"
            R"("cameraMotion":"still"}],"audioPath":null,"ffmpegPath":null,)"
            R"("preset":"delivery1080p30","maxHourlyRateCents":250,"costCapCents":900,)"
            R"("allowPremiumFallback":false})");
  EXPECT_EQ(read_ok<RunpodRenderRequest>(text), request);

  RunpodRenderRequest full = request;
  full.audio_path = "/a/n.mp3";
  full.ffmpeg_path = "/usr/bin/ffmpeg";
  full.allow_premium_fallback = true;
  // Setting both paths and the flag checks that the three optional members survive a round trip.
  EXPECT_EQ(read_ok<RunpodRenderRequest>(write_request(full)), full);

  // Without the two paths and the fallback flag: none, none, false.
  EXPECT_EQ(read_ok<RunpodRenderRequest>(
                R"({"episodeId":"ep-1","scenes":[["/home/c/scene 1.png",5,{"pan_right":null}],)"
                R"(["/home/c/é\"2\".png",6,"still"]],"preset":"delivery1080p30",)"
                R"("maxHourlyRateCents":250,"costCapCents":900})"),
            request);
  // The array form of all eight elements reads like the object form.
  EXPECT_EQ(read_ok<RunpodRenderRequest>(R"(["ep-1",[],"/a",null,"master4k24",1,2,true])"),
            (RunpodRenderRequest{"ep-1", {}, "/a", std::nullopt, CloudPreset::master4k24, 1, 2, true}));
  // The same descriptions read the argument form from a value tree.
  auto tree = json::read_from_json_text<json::Value>(text);
  // Parses the text into a generic value tree first, then converts the tree with the same member
  // descriptions used for text.
  ASSERT_TRUE(tree);
  EXPECT_EQ(json::from_value<RunpodRenderRequest>(*tree).value(), request);
}

TEST(StoredRenderRequest, FailureTable) {
  // A valid request minus maxHourlyRateCents and the closing brace. Each row appends one bad tail.
  const std::string base = R"({"episodeId":"e","scenes":[],"preset":"master4k24","costCapCents":1)";
  // Each of these fails at the byte before the closing brace (or at a key: `at` from the end).
  auto at_end = [](const std::string& text, size_t back) {
    return " at line 1 column " + std::to_string(text.size() - back);
  };
  const std::string null_flag = base + R"(,"maxHourlyRateCents":1,"allowPremiumFallback":null})";
  const std::string new_key = base + R"(,"maxHourlyRateCents":1,"newKey":1})";
  const std::string negative = base + R"(,"maxHourlyRateCents":-1})";
  // 4294967296 is one past the largest u32.
  const std::string too_large = base + R"(,"maxHourlyRateCents":4294967296})";
  const std::string fraction = base + R"(,"maxHourlyRateCents":250.0})";
  const std::vector<Case> cases = {
      {null_flag, "invalid type: null, expected a boolean" + at_end(null_flag, 1)},
      {new_key,
       "unknown field `newKey`, expected one of `episodeId`, `scenes`, `audioPath`, `ffmpegPath`, "
       "`preset`, `maxHourlyRateCents`, `costCapCents`, `allowPremiumFallback`" +
           at_end(new_key, 3)},
      {negative, "invalid value: integer `-1`, expected u32" + at_end(negative, 1)},
      {too_large, "invalid value: integer `4294967296`, expected u32" + at_end(too_large, 1)},
      {fraction, "invalid type: floating point `250.0`, expected u32" + at_end(fraction, 1)},
      {base + "}", "missing field `maxHourlyRateCents`" + at_end(base + "}", 0)},
      {R"(["e",[]])", "invalid length 4, expected struct RunpodRenderRequest with 8 elements at line 1 column 8"},
      {R"(["e",[],null,null,"master4k24",1,2,false,0])", "trailing characters at line 1 column 42"},
      {R"({"scenes":[{"path":"p","durationSeconds":1,"cameraMotion":7}]})",
       "expected value at line 1 column 59"},
  };
  // The `["e",[]]` row reports length 4 because the two optional paths fill in, which leaves
  // preset as the first missing element.
  for (const Case& c : cases)
    EXPECT_EQ(read_error<RunpodRenderRequest>(c.input), c.expected) << c.input;

  // A scene's path must be a string, and null is rejected. A fourth array element is reported at
  // column 16, the extra element itself.
  const std::vector<Case> scenes = {
      {"{}", "missing field `path` at line 1 column 2"},
      {R"({"path":null})", "invalid type: null, expected path string at line 1 column 12"},
      {R"(["p",1,"still",2])", "trailing characters at line 1 column 16"},
      {R"({"path":"p","durationSeconds":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 40"},
      {R"({"cameraMotion":"zoom"})",
       "unknown variant `zoom`, expected one of `still`, `push_in`, `pull_out`, `pan_left`, "
       "`pan_right` at line 1 column 22"},
      {R"({"path":"p","path":"p"})", "duplicate field `path` at line 1 column 18"},
  };
  for (const Case& c : scenes)
    EXPECT_EQ(read_error<RunpodSceneInput>(c.input), c.expected) << c.input;
  // The largest u32 is accepted as a scene duration in the array form.
  EXPECT_EQ(read_ok<RunpodSceneInput>(R"(["p",4294967295,"pull_out"])"),
            (RunpodSceneInput{"p", 4294967295u, CameraMotion::pull_out}));
}

// An audio path whose bytes are not valid UTF-8 cannot be encoded as JSON text, so the request
// writer fails with that message.
TEST(StoredRenderRequest, PathThatIsNotUnicodeFailsTheWriter) {
  RunpodRenderRequest request = sample_request();
  request.audio_path = std::filesystem::path(std::string("/a/\xff.mp3"));
  PieceSink file;
  auto written = write_runpod_render_request_file(file, request);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace qv
