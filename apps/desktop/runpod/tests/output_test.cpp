#include "apps/desktop/runpod/output.h"

#include <gtest/gtest.h>

#include "apps/desktop/runpod/tests/fixtures.h"

namespace qv::runpod {
namespace {

namespace fs = std::filesystem;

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
  edge.duration_seconds = 2.85;
  EXPECT_TRUE(validate_worker_output(r, fp, edge));
  edge.sha256 = std::string(64, 'A');  // only its length is looked at here
  EXPECT_TRUE(validate_worker_output(r, fp, edge));
  EXPECT_FALSE(validate_worker_output(r, std::string(64, 'e'), good_output()));
}

TEST(RunpodWorkerOutput, ExpectedDurationAndPartialName) {
  StoredJob r = testing::sample_receipt("ep", std::string(64, 'f'));
  r.manifest.scenes[0].duration_seconds = 7;
  EXPECT_EQ(expected_cloud_duration(r.manifest), 7u);
  r.manifest.scenes.clear();
  EXPECT_EQ(expected_cloud_duration(r.manifest), 0u);
  EXPECT_EQ(cloud_partial_path("/d/ep-1-0123456789abcdef.mp4", "0123456789abcdef" + std::string(48, '0')),
            fs::path("/d/.ep-1-0123456789abcdef.cloud-0123456789ab.partial.mp4"));
}

TEST(RunpodWorkerOutput, PublishingReplacesAnEarlierOutputAndLeavesNoBackup) {
  testing::TempDir dir;
  const fs::path out = dir.path() / "ep.mp4";
  const fs::path partial = dir.path() / ".ep.cloud-x.partial.mp4";
  testing::write_text(out, "old");
  testing::write_text(partial, "new");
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

}  // namespace
}  // namespace qv::runpod
