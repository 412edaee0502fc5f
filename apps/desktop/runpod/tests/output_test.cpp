/*
 * Tests the checks applied to a cloud worker's finished video. These cover metadata against the
 * stored job, the expected duration, the hidden partial file name, the final move over an earlier
 * output and the ranged download into the partial file. The range test drives a scripted fake
 * server. It checks the file size and the running hash together, since a resumed download
 * continues from the partial file's length.
 */
#include "apps/desktop/runpod/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "apps/desktop/core/crypto.h"
#include "apps/desktop/runpod/provider_client.h"
#include "apps/desktop/runpod/tests/fixtures.h"

namespace qv::runpod {
namespace {

namespace fs = std::filesystem;

// Metadata that passes for the two-scene sample receipt: a 64-character digest, 12 bytes, 3
// seconds, H.264 1080p at 24 fps in limited (tv) range, BT.709 colour and AAC audio.
WorkerOutput good_output() {
  WorkerOutput o;
  o.sha256 = std::string(64, 'a');
  o.size_bytes = 12;
  o.duration_seconds = 3.0;
  o.video_codec = "h264";
  o.pixel_format = "yuv420p";
  o.color_range = "tv";
  o.width = 1920;
  o.height = 1080;
  o.fps = 24;
  o.color_primaries = o.color_transfer = o.color_space = "bt709";
  o.audio_codec = "aac";
  return o;
}

TEST(RunpodWorkerOutput, MetadataMustMatchTheJob) {
  StoredJob r = testing::sample_receipt("ep", std::string(64, 'f'));
  r.manifest.scenes.assign(2, r.manifest.scenes[0]);  // 2 + 2 - 1 = 3 seconds
  const std::string fp = r.manifest.source_fingerprint;
  EXPECT_TRUE(validate_worker_output(r, fp, good_output()));
  // Each change below must fail on its own with the same generic message. Size, digest length,
  // codecs, range, frame rate and colour names are refused when they differ, and BT709 is refused
  // because case counts. The duration is allowed a small tolerance.
  const std::vector<std::pair<const char*, std::function<void(WorkerOutput&)>>> refused = {
      {"size 11", [](WorkerOutput& o) { o.size_bytes = 11; }},
      {"0.151 s off", [](WorkerOutput& o) { o.duration_seconds = 3.151; }},
      {"short digest", [](WorkerOutput& o) { o.sha256.pop_back(); }},
      {"hevc", [](WorkerOutput& o) { o.video_codec = "hevc"; }},
      {"pc range", [](WorkerOutput& o) { o.color_range = "pc"; }},
      {"no range", [](WorkerOutput& o) { o.color_range = ""; }},
      {"30 fps", [](WorkerOutput& o) { o.fps = 30; }},
      {"BT709", [](WorkerOutput& o) { o.color_space = "BT709"; }},
      {"opus", [](WorkerOutput& o) { o.audio_codec = "opus"; }},
  };
  for (const auto& [name, change] : refused) {
    WorkerOutput o = good_output();
    change(o);
    Result<void> checked = validate_worker_output(r, fp, o);
    ASSERT_FALSE(checked) << name;
    EXPECT_EQ(checked.error().text(), "Cloud worker output metadata failed validation") << name;
  }
  WorkerOutput edge = good_output();
  // 2.85 is 0.15 below the expected 3 seconds and passes, while 3.151, which is 0.151 above,
  // fails.
  edge.duration_seconds = 2.85;
  EXPECT_TRUE(validate_worker_output(r, fp, edge));
  edge.sha256 = std::string(64, 'A');  // only its length is looked at here
  EXPECT_TRUE(validate_worker_output(r, fp, edge));
  // A fingerprint other than the receipt's own is refused even when the metadata is good.
  EXPECT_FALSE(validate_worker_output(r, std::string(64, 'e'), good_output()));
}

TEST(RunpodWorkerOutput, ExpectedDurationAndPartialName) {
  StoredJob r = testing::sample_receipt("ep", std::string(64, 'f'));
  r.manifest.scenes[0].duration_seconds = 7;
  EXPECT_EQ(expected_cloud_duration(r.manifest), 7u);
  r.manifest.scenes.clear();
  // With no scenes the expected duration is 0.
  EXPECT_EQ(expected_cloud_duration(r.manifest), 0u);
  // The partial file sits beside the output, hidden by a leading dot. It takes ".cloud-" and the
  // first 12 fingerprint characters, inserted before ".partial.mp4".
  EXPECT_EQ(cloud_partial_path("/d/ep-1-0123456789abcdef.mp4", "0123456789abcdef" + std::string(48, '0')),
            fs::path("/d/.ep-1-0123456789abcdef.cloud-0123456789ab.partial.mp4"));
}

TEST(RunpodWorkerOutput, PublishingReplacesAnEarlierOutputAndLeavesNoBackup) {
  testing::TempDir dir;
  const fs::path out = dir.path() / "ep.mp4";
  const fs::path partial = dir.path() / ".ep.cloud-x.partial.mp4";
  testing::write_text(out, "old");
  testing::write_text(partial, "new");
  // The partial file replaces the existing output in one move. Afterwards the directory holds only
  // ep.mp4, with no backup and no partial file.
  ASSERT_TRUE(publish_cloud_output(partial, out));
  EXPECT_EQ(testing::read_text(out), "new");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"ep.mp4"});
  // A partial file that cannot be moved leaves the earlier output in place.
  Result<void> failed = publish_cloud_output(dir.path() / "missing.partial.mp4", out);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().messages().front(), "publish validated cloud output");
  EXPECT_EQ(testing::read_text(out), "new");
}

TEST(RunpodWorkerOutput, ARefusedRangeLeavesThePartialFileAsItsAcceptedRangesMadeIt) {
  // A range's bytes reach the file while they arrive; a range refused after many of them were
  // written (too long, the wrong status, cut off by the connection) must leave none behind, or a
  // resumed run would continue after bytes that were never accepted.
  std::string content(1 << 20, '\0');
  // The bytes vary with their position and with each 512-byte block, so a shifted or repeated span
  // would change the hash.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 + (i >> 9));
  testkit::ScriptedAnswer first;  // a shorter body than asked is accepted: the first 5 bytes
  first.status = 206;
  first.body = content.substr(0, 5);
  first.content_type = "video/mp4";
  struct Case {
    const char* name;
    int status;
    std::string body;
    testkit::Fault fault;
    std::string error;
  };
  // The server cuts a plain body to the asked range itself: the wrong answers are sent chunked,
  // and the cut one announces the rest of the file but ends after 700 KiB of it.
  const std::vector<Case> cases = {
      {"longer than the range", 206, content.substr(5) + "x", testkit::Fault::chunked,
       "Cloud output returned an invalid byte range"},
      {"empty", 206, "", testkit::Fault::chunked, "Cloud output returned an invalid byte range"},
      {"whole file", 200, content, testkit::Fault::chunked, "Cloud output range failed with HTTP status 200 OK"},
      {"cut off", 206, content.substr(0, 700 << 10), testkit::Fault::lying_length, "download cloud output range"},
  };
  testing::FakeCloud cloud;
  net::HttpClient client = runpod_http_client().value();
  RunContext run;
  run.client = &client;
  run.job_token = "tok-0123456789";
  const std::string url = "https://fakepod1-8080.proxy.runpod.net/v1/jobs/j/output";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path partial = dir.path() / "partial.mp4";
    testkit::ScriptedAnswer second;
    second.status = c.status;
    second.body = c.body;
    second.content_type = "video/mp4";
    second.fault = c.fault;
    cloud.server().script_sequence("GET", "/v1/jobs/j/output", {first, second});
    // O_APPEND makes every write land at the end of the file, which is the position a resumed
    // range continues from.
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    GrowingFileHasher hasher(partial);
    // The download starts at offset 0 of the full size. The first scripted answer gives 5 bytes
    // and the second one fails.
    Result<void> fetched = fetch_output_ranges(run, url, content.size(), 0, fd, &hasher);
    ::close(fd);
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().messages().front(), c.error) << fetched.error().text();
    // Whatever the failing answer wrote, the file is back to the 5 accepted bytes, and the
    // hasher's digest covers only those bytes.
    EXPECT_EQ(fs::file_size(partial), 5u);
    EXPECT_EQ(hasher.finish().value(), sha256_hex(content.substr(0, 5)));
  }
}

}  // namespace
}  // namespace qv::runpod
