/*
 * Checks how a cloud render job record, its status and the stored job receipt are written to and
 * read from JSON, and how a receipt is saved to disk. The record tests write each value through a
 * string buffer and through a `PieceSink` file writer, require the two to match byte for byte, and
 * read the text back to compare it with the original. Failure tables pin the exact error text,
 * including the line and column where reading stopped. The `ReceiptFile` fixture gives each test
 * its own scratch folder. It checks that a failed or refused save leaves the previous receipt and
 * no stray files.
 */
#include "apps/desktop/records/cloud_job.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "apps/desktop/records/tests/test_util.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing_records::PieceSink;
using testing_records::read_error;
using testing_records::read_ok;

// One table row: the JSON text to read, and the full error message reading it must produce.
struct Case {
  std::string input;
  std::string expected;
};

// Sets every member, including every optional one. The progress message holds a quote and a
// newline to exercise escaping, and fps is 24.0 to check that the writer keeps a float form.
RunpodJob full_job() {
  RunpodJob j;
  j.job_id = "qv-render-0123456789abcdef0123456789abcdef";
  j.episode_id = "ep-7";
  j.source_fingerprint = std::string(64, 'f');
  j.status = RunpodJobStatus::rendering;
  j.progress_message = "Rendering \"Kites\"\n";
  j.progress_percent = 25;
  j.pod_id = "pod-1";
  j.gpu_type = "NVIDIA RTX A4000";
  j.fps = 24.0;
  j.hourly_rate_cents = 39;
  j.estimated_cost_cents = 120;
  j.estimated_accrued_cost_cents = 17;
  j.original_duration_seconds = 30;
  j.scene_durations_seconds = {8, 8, 8};
  j.retimed = true;
  j.retiming_message = "Shortened to the narration";
  j.output_path = "/home/c/Videos/ep-7.mp4";
  j.output_sha256 = std::string(64, 'e');
  j.termination_verified = false;
  j.last_error = "Cloud worker failed (RENDER_FAILED)";
  j.updated_at = "2026-12-17T01:02:03+00:00";
  return j;
}

// Sets only the members a reader requires. Every optional member stays at its default, which the
// first test expects to be written as null, 0, [] or false.
RunpodJob minimal_job() {
  RunpodJob j;
  j.job_id = "j";
  j.episode_id = "e";
  j.source_fingerprint = "f";
  j.status = RunpodJobStatus::preflighting;
  j.progress_message = "";
  j.estimated_cost_cents = 0;
  j.updated_at = "u";
  return j;
}

// A receipt with every member and optional set, so one round trip covers them all. The values need
// not agree with one another: the request scenes last 10 seconds and the manifest scenes 8. These
// tests only check how the values are written and read.
StoredJob full_receipt() {
  StoredJob s;
  s.request.episode_id = "ep-7";
  s.request.scenes = {{"/home/c/one.png", 10, CameraMotion::push_in},
                      {"/home/c/two.png", 10, CameraMotion::still},
                      {"/home/c/three.png", 10, CameraMotion::pan_left}};
  s.request.audio_path = "/home/c/narration.mp3";
  s.request.preset = CloudPreset::delivery1080p24;
  s.request.max_hourly_rate_cents = 60;
  s.request.cost_cap_cents = 500;
  s.manifest.schema_version = 2;
  s.manifest.video_range_policy = "jpeg-pc-to-bt709-tv-v1";
  s.manifest.job_id = "qv-render-0123456789abcdef0123456789abcdef";
  s.manifest.source_fingerprint = std::string(64, 'f');
  s.manifest.preset = {1920, 1080, 24, 20};
  s.manifest.scenes = {{{"a1", 100, "image/png"}, 8, CameraMotion::push_in},
                       {{"a2", 200, "image/png"}, 8, CameraMotion::still},
                       {{"a3", 300, "image/png"}, 8, CameraMotion::pan_left}};
  s.manifest.audio = AssetManifest{"n1", 4000, "audio/mpeg"};
  s.manifest.automatic_retiming = AutomaticRetiming{30, 24000, 24, {8, 8, 8}, "Shortened"};
  s.manifest.deployment = {"bootstrap", "runpod/base:1", "https://b/w.tgz", "bb"};
  s.job = full_job();
  s.pod_name = "qv-ep-7-ffff";
  s.worker_image = "runpod/base:1";
  s.bootstrap = BootstrapSpec{"https://b/w.tgz", "bb"};
  s.created_at = "2026-12-17T01:00:00+00:00";
  s.started_at = "2026-12-17T01:00:30Z";
  s.output_path = "/home/c/Videos/ep-7.mp4";
  return s;
}

// Records a test failure if writing fails, but still returns whatever text the writer produced.
std::string buffer_of(const StoredJob& s) {
  std::string out;
  EXPECT_TRUE(write_stored_job_buffer(out, s));
  return out;
}

// Pins the exact key order. An absent optional must appear as null rather than be left out, and
// the buffer and file writers must produce identical bytes.
TEST(RunpodJob, WritesAll21KeysInOrderNoneAsNull) {
  std::string text;
  ASSERT_TRUE(write_runpod_job_buffer(text, minimal_job()));
  EXPECT_EQ(text,
            R"({"jobId":"j","episodeId":"e","sourceFingerprint":"f","status":"preflighting",)"
            R"("progressMessage":"","progressPercent":0,"podId":null,"gpuType":null,"fps":null,)"
            R"("hourlyRateCents":null,"estimatedCostCents":0,"estimatedAccruedCostCents":null,)"
            R"("originalDurationSeconds":0,"sceneDurationsSeconds":[],"retimed":false,)"
            R"("retimingMessage":null,"outputPath":null,"outputSha256":null,)"
            R"("terminationVerified":false,"lastError":null,"updatedAt":"u"})");
  // Reading the all-null text back gives the minimal job, so each null reads as none.
  EXPECT_EQ(read_ok<RunpodJob>(text), minimal_job());

  std::string full;
  ASSERT_TRUE(write_runpod_job_buffer(full, full_job()));
  // A whole-number fps must keep its ".0"; written as `24` it would read back as an integer.
  EXPECT_NE(full.find(R"("fps":24.0,)"), std::string::npos);
  EXPECT_NE(full.find(R"("progressMessage":"Rendering \"Kites\"\n",)"), std::string::npos);
  EXPECT_EQ(read_ok<RunpodJob>(full), full_job());
  PieceSink file;
  ASSERT_TRUE(write_runpod_job_file(file, full_job()));
  EXPECT_EQ(file.text, full);
}

// NaN and the infinities have no JSON number form, so the writer emits null. It reads back as
// none, which means these values do not survive a round trip.
TEST(RunpodJob, NonFiniteFpsIsWrittenAsNullAndReadsAsNone) {
  for (double fps : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    RunpodJob job = minimal_job();
    job.fps = fps;
    std::string text;
    ASSERT_TRUE(write_runpod_job_buffer(text, job));
    EXPECT_NE(text.find(R"("fps":null)"), std::string::npos);
    EXPECT_EQ(read_ok<RunpodJob>(text).fps, std::nullopt);
  }
}

// Nine keys are required. Every other member has a default or is optional, and a key the record
// does not know is skipped, even when repeated.
TEST(RunpodJob, PresenceDefaultsAndFailures) {
  const std::string required =
      R"("jobId":"j","episodeId":"e","sourceFingerprint":"f","status":"preflighting",)"
      R"("progressMessage":"","progressPercent":0,"estimatedCostCents":0,)"
      R"("terminationVerified":false,"updatedAt":"u")";
  // Only the required members: defaults 0, [], false, none; unknown keys skipped.
  EXPECT_EQ(read_ok<RunpodJob>("{" + required + R"(,"future":{"a":[1,2]},"future":3})"), minimal_job());
  // An explicit null for an optional member reads the same as leaving the key out.
  EXPECT_EQ(read_ok<RunpodJob>("{" + required + R"(,"podId":null})"), minimal_job());
  std::string full_percent = "{" + required + "}";
  // 19 is the length of `"progressPercent":0`, so the whole pair is swapped. 255 is the top of the
  // u8 range and still reads.
  full_percent.replace(full_percent.find(R"("progressPercent":0)"), 19, R"("progressPercent":255)");
  EXPECT_EQ(read_ok<RunpodJob>(full_percent).progress_percent, 255);

  // A missing field is reported at the closing brace: in the second row, column 53 is the final
  // `}`. Other errors point at the last byte of the offending token. `retimed` and
  // `sceneDurationsSeconds` take defaults when absent, yet an explicit null is rejected. A
  // duplicate is caught even for a null option, and a status given as a number fails as "expected
  // value".
  const std::vector<Case> cases = {
      {"{}", "missing field `jobId` at line 1 column 2"},
      {R"({"jobId":"j","episodeId":"e","sourceFingerprint":"f"})",
       "missing field `status` at line 1 column 53"},
      {R"({"retimed":null})", "invalid type: null, expected a boolean at line 1 column 15"},
      {R"({"sceneDurationsSeconds":null})", "invalid type: null, expected a sequence at line 1 column 29"},
      {R"({"jobId":"j","jobId":"j"})", "duplicate field `jobId` at line 1 column 20"},
      {R"({"podId":null,"podId":"p"})", "duplicate field `podId` at line 1 column 21"},
      {R"({"progressPercent":256})", "invalid value: integer `256`, expected u8 at line 1 column 22"},
      {R"({"progressPercent":-1})", "invalid value: integer `-1`, expected u8 at line 1 column 21"},
      {R"({"progressPercent":12.5})", "invalid type: floating point `12.5`, expected u8 at line 1 column 23"},
      {R"({"status":"Completed"})",
       "unknown variant `Completed`, expected one of `preflighting`, `waiting_capacity`, "
       "`starting`, `uploading`, `rendering`, `downloading`, `completed`, `failed`, `cancelled`, "
       "`cancel_requested` at line 1 column 21"},
      {R"({"status":3})", "expected value at line 1 column 11"},
      {"true", "invalid type: boolean `true`, expected struct RunpodJob at line 1 column 4"},
  };
  // The streamed input is appended to any failure message so the failing row can be identified.
  for (const Case& c : cases) EXPECT_EQ(read_error<RunpodJob>(c.input), c.expected) << c.input;
}

// `elements` holds one valid value per member, in declaration order, and `array_of(n)` joins the
// first n of them. The error column is the array's length in bytes, which is where its closing
// bracket sits.
TEST(RunpodJob, ArrayFormLengths) {
  const std::vector<std::string> elements = {
      R"("j")", R"("e")", R"("f")", R"("completed")", R"("done")", "100", "null", "null", "null",
      "null", "0", "null", "0", "[]", "false", "null", "null", "null", "true", "null", R"("u")"};
  auto array_of = [&](size_t n) {
    std::string text = "[";
    for (size_t i = 0; i < n; ++i) text += (i ? "," : "") + elements[i];
    return text + "]";
  };
  // Each of these lengths stops just before a required member, so the reported length is n itself.
  for (size_t n : {0u, 5u, 11u, 17u, 20u})
    EXPECT_EQ(read_error<RunpodJob>(array_of(n)),
              "invalid length " + std::to_string(n) +
                  ", expected struct RunpodJob with 21 elements at line 1 column " +
                  std::to_string(array_of(n).size()));
  // 12 to 16 elements: the four defaulted members fill in and outputPath is missing.
  for (size_t n : {12u, 14u, 16u})
    EXPECT_EQ(read_error<RunpodJob>(array_of(n)),
              "invalid length 16, expected struct RunpodJob with 21 elements at line 1 column " +
                  std::to_string(array_of(n).size()));
  // The status at index 3 and the flag at index 18 land in the right members, so the reader maps
  // positions in declaration order.
  RunpodJob read = read_ok<RunpodJob>(array_of(21));
  EXPECT_EQ(read.status, RunpodJobStatus::completed);
  EXPECT_TRUE(read.termination_verified);
  std::string longer = array_of(21);
  // Inserts a 22nd element before the closing bracket. The error is reported at that extra
  // element's column, one before the bracket.
  longer.insert(longer.size() - 1, ",1");
  EXPECT_EQ(read_error<RunpodJob>(longer),
            "trailing characters at line 1 column " + std::to_string(longer.size() - 1));
}

// Casting the loop index assumes the enum values run from 0 in the same order as the wire-name
// table. Both writers must emit the name in quotes.
TEST(RunpodJobStatus, WireNames) {
  for (size_t i = 0; i < std::size(kRunpodJobStatusWireNames); ++i) {
    const auto status = static_cast<RunpodJobStatus>(i);
    EXPECT_EQ(match_runpod_job_status_name(kRunpodJobStatusWireNames[i]).value(), status);
    std::string buffer;
    write_runpod_job_status_buffer(buffer, status);
    PieceSink file;
    ASSERT_TRUE(write_runpod_job_status_file(file, status));
    EXPECT_EQ(buffer, "\"" + std::string(kRunpodJobStatusWireNames[i]) + "\"");
    EXPECT_EQ(file.text, buffer);
  }
  // Matching is exact, so a hyphen in place of the underscore is rejected. With no reader
  // involved, the message carries no line or column.
  EXPECT_EQ(match_runpod_job_status_name("cancel-requested").error(),
            "unknown variant `cancel-requested`, expected one of `preflighting`, "
            "`waiting_capacity`, `starting`, `uploading`, `rendering`, `downloading`, "
            "`completed`, `failed`, `cancelled`, `cancel_requested`");
  // An object with a single variant key and a null value also reads as that variant, and
  // whitespace inside it is allowed.
  auto from_object = json::read_from_json_text<RunpodJobStatus>(
      R"({ "cancel_requested" : null })", [](json::JsonTextReader& r, RunpodJobStatus& s) {
        return deserialize_runpod_job_status(r, s);
      });
  EXPECT_EQ(from_object.value(), RunpodJobStatus::cancel_requested);
}

TEST(StoredJob, FullReceiptRoundTrip) {
  const StoredJob receipt = full_receipt();
  const std::string buffer = buffer_of(receipt);
  PieceSink file;
  ASSERT_TRUE(write_stored_job_file(file, receipt));
  EXPECT_EQ(file.text, buffer);
  // `value()` on a failed read would fail the test here instead of comparing garbage.
  EXPECT_EQ(read_stored_job_text(buffer).value(), receipt);

  // The members stand in order; a none is null.
  StoredJob bare = receipt;
  // Clearing both optionals makes them appear as null in the written text.
  bare.bootstrap.reset();
  bare.started_at.reset();
  const std::string text = buffer_of(bare);
  // Each key must be found after the start of the previous one, which proves their order. The
  // leading commas tie each match to a member boundary, not to text inside a value.
  size_t last = 0;
  for (const char* key : {"{\"request\":{", ",\"manifest\":{", ",\"job\":{", ",\"podName\":",
                          ",\"workerImage\":", ",\"bootstrap\":null,", ",\"createdAt\":",
                          ",\"startedAt\":null,", ",\"outputPath\":\"/home/c/Videos/ep-7.mp4\"}"}) {
    const size_t at = text.find(key, last);
    ASSERT_NE(at, std::string::npos) << key;
    last = at;
  }
  EXPECT_TRUE(text.ends_with(R"("outputPath":"/home/c/Videos/ep-7.mp4"})"));
  // Whitespace after the closing brace is accepted.
  EXPECT_EQ(read_stored_job_text(text + " \n").value(), bare);
}

TEST(StoredJob, UnknownKeysAreSkippedOnlyWhereTheRecordSkipsThem) {
  const std::string text = buffer_of(full_receipt());
  // At the top level and inside `job`: skipped.
  std::string top = text;
  // Index 1 is just after the opening brace, so the unknown key becomes the first member.
  top.insert(1, R"("futureKey":[{"x":null}],)");
  EXPECT_EQ(read_stored_job_text(top).value(), full_receipt());
  std::string in_job = text;
  // 7 is the length of `"job":{`, placing the key first inside the nested job.
  in_job.insert(in_job.find(R"("job":{)") + 7, R"("futureKey":1,)");
  EXPECT_EQ(read_stored_job_text(in_job).value(), full_receipt());

  // Inside `request`, `manifest` or `bootstrap`: the receipt is unreadable, at the key.
  struct Nested {
    std::string anchor;
    std::string list;
  };
  const std::vector<Nested> nested = {
      {R"("request":{)",
       "one of `episodeId`, `scenes`, `audioPath`, `ffmpegPath`, `preset`, `maxHourlyRateCents`, "
       "`costCapCents`, `allowPremiumFallback`"},
      {R"("manifest":{)",
       "one of `schemaVersion`, `videoRangePolicy`, `jobId`, `sourceFingerprint`, `preset`, "
       "`scenes`, `audio`, `automaticRetiming`, `deployment`"},
      {R"("bootstrap":{)", "`bundleUrl` or `bundleSha256`"},
  };
  for (const Nested& n : nested) {
    std::string bad = text;
    // `at` is the 0-based offset of the inserted key. Column at+11 is its closing quote, because
    // `"futureKey"` is 11 bytes, so the reader fails on the key before reading its value.
    const size_t at = bad.find(n.anchor) + n.anchor.size();
    bad.insert(at, R"("futureKey":1,)");
    EXPECT_EQ(read_stored_job_text(bad).error().text(),
              "unknown field `futureKey`, expected " + n.list + " at line 1 column " +
                  std::to_string(at + 11))
        << n.anchor;
  }
}

// Top-level failures for the receipt, in both the object form and the array form.
TEST(StoredJob, FailureTable) {
  const std::vector<Case> cases = {
      {"{}", "missing field `request` at line 1 column 2"},
      {"[]", "invalid length 0, expected struct StoredJob with 9 elements at line 1 column 2"},
      {R"({"podName":"a","podName":"a"})", "duplicate field `podName` at line 1 column 24"},
      {R"({"bootstrap":null,"bootstrap":null})", "duplicate field `bootstrap` at line 1 column 29"},
      {R"({"bootstrap":nul})", "expected ident at line 1 column 17"},
      {R"({"startedAt":5})", "invalid type: integer `5`, expected a string at line 1 column 14"},
      {"\"receipt\"", "invalid type: string \"receipt\", expected struct StoredJob at line 1 column 9"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error<StoredJob>(c.input), c.expected) << c.input;

  // Arrays of 5 or 6 elements report 6: bootstrap takes its default, createdAt is missing.
  const StoredJob receipt = full_receipt();
  // Encodes one member with the generic writer, so the array form below uses the same nested
  // objects as the object form.
  auto member = [](const auto& value) {
    std::string out;
    EXPECT_TRUE(json::append_json(out, value));
    return out;
  };
  // Five elements: request, manifest, job, pod name and worker image.
  const std::string head = "[" + member(receipt.request) + "," + member(receipt.manifest) + "," +
                           member(receipt.job) + ",\"pod\",\"img\"";
  // With five elements the reported length is 6, because bootstrap fills in by default. Column
  // head.size()+1 is the closing bracket.
  EXPECT_EQ(read_error<StoredJob>(head + "]"),
            "invalid length 6, expected struct StoredJob with 9 elements at line 1 column " +
                std::to_string(head.size() + 1));
  // `,null` adds five bytes, so head.size()+6 is again the closing bracket, and createdAt is still
  // missing.
  EXPECT_EQ(read_error<StoredJob>(head + ",null]"),
            "invalid length 6, expected struct StoredJob with 9 elements at line 1 column " +
                std::to_string(head.size() + 6));
  // All nine elements. The explicit null bootstrap reads as none, and the last element becomes the
  // output path.
  StoredJob from_array = read_ok<StoredJob>(head + ",null,\"c\",null,\"/o.mp4\"]");
  EXPECT_EQ(from_array.pod_name, "pod");
  EXPECT_EQ(from_array.bootstrap, std::nullopt);
  EXPECT_EQ(from_array.output_path, fs::path("/o.mp4"));
}

// ---- The receipt file ---------------------------------------------------------------------

class ReceiptFile : public ::testing::Test {
 protected:
  // The folder name joins the process id and the test name, so parallel runs and sibling tests
  // never share a folder. Removing it first clears anything a crashed run left behind.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("qv-receipt-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Reads the whole file as raw bytes so that content comparisons are exact.
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Sorted so comparisons do not depend on directory order. Tests use it to prove that no
  // temporary file is left next to the receipt.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path dir_;
};

TEST_F(ReceiptFile, WritesAndReplacesTheReceiptLeavingNoTemporaries) {
  const fs::path target = dir_ / (std::string(64, 'f') + ".json");
  StoredJob receipt = full_receipt();
  ASSERT_TRUE(write_runpod_receipt(target, receipt));
  EXPECT_EQ(slurp(target), buffer_of(receipt));  // compact, nothing after the closing brace

  receipt.job.status = RunpodJobStatus::completed;
  receipt.job.progress_percent = 100;
  // A second save must replace the receipt in place and leave nothing else in the folder.
  ASSERT_TRUE(write_runpod_receipt(target, receipt));
  EXPECT_EQ(read_stored_job_text(slurp(target)).value(), receipt);
  EXPECT_EQ(names(), std::vector<std::string>{target.filename().string()});
}

TEST_F(ReceiptFile, FailedWriteKeepsThePreviousReceipt) {
  const fs::path target = dir_ / "r.json";
  const StoredJob good = full_receipt();
  ASSERT_TRUE(write_runpod_receipt(target, good));
  const std::string before = slurp(target);

  StoredJob bad = good;
  bad.job.status = RunpodJobStatus::failed;
  // These path bytes are not valid UTF-8, as the expected error states. The receipt therefore
  // cannot be encoded, and the save must fail before the old file is touched.
  bad.output_path = fs::path(std::string("/home/c/\xff\xfe.mp4"));
  auto result = write_runpod_receipt(target, bad);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(),
            "persist Runpod job receipt: path contains invalid UTF-8 characters");
  EXPECT_EQ(slurp(target), before);
  EXPECT_EQ(names(), std::vector<std::string>{"r.json"});

  // A folder that does not exist: nothing is created.
  auto missing = write_runpod_receipt(dir_ / "absent" / "r.json", good);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with("persist Runpod job receipt: "));
  EXPECT_EQ(names(), std::vector<std::string>{"r.json"});
}

TEST_F(ReceiptFile, RefusedWriteMidwayKeepsThePreviousReceipt) {
  const fs::path target = dir_ / "r.json";
  const StoredJob good = full_receipt();
  ASSERT_TRUE(write_runpod_receipt(target, good));
  const std::string before = slurp(target);

  // The file system refuses writes past 64 bytes (as a full disk would, part way through).
  rlimit saved{};
  // The current limits are saved so they can be restored right after the one write.
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Exceeding the file-size limit raises SIGXFSZ, which by default ends the process. Ignoring it
  // turns the overrun into a failed write instead.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  StoredJob next = good;
  next.job.status = RunpodJobStatus::downloading;
  auto result = write_runpod_receipt(target, next);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(result);
  // The text after the prefix is the system message for a write that passed the size limit.
  EXPECT_EQ(result.error().text(), "persist Runpod job receipt: File too large");
  EXPECT_EQ(slurp(target), before);
  EXPECT_EQ(names(), std::vector<std::string>{"r.json"});
}

}  // namespace
}  // namespace qv
