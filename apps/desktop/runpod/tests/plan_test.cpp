/*
 * Tests plan_cloud_render, which turns a render request into a worker manifest, together with its
 * limits, the cloud output path and retiming. The manifest's source fingerprint is the SHA-256 of
 * a canonical JSON text. The fixture writes two small PNG scenes and builds a request that stays
 * within every limit. Each test varies one part and checks either the fingerprint or the exact
 * error text.
 */
#include "apps/desktop/runpod/plan.h"

#include <gtest/gtest.h>

#include "apps/desktop/core/crypto.h"
#include "apps/desktop/runpod/deployment.h"
#include "apps/desktop/runpod/tests/fixtures.h"

namespace qv::runpod {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

struct RunpodPlanTest : ::testing::Test {
  TempDir dir;
  fs::path a = testing::write_png(dir.path(), "a.png", "scene a");
  fs::path b = testing::write_png(dir.path(), "b.png", "scene b");

  // Two 2-second scenes at 1080p24, capped at 22 cents an hour and 19 cents in total, which passes
  // every limit.
  RunpodRenderRequest request() const {
    RunpodRenderRequest r;
    r.episode_id = "ep-1";
    r.scenes = {{a, 2, CameraMotion::still}, {b, 2, CameraMotion::push_in}};
    r.preset = CloudPreset::delivery1080p24;
    r.max_hourly_rate_cents = 22;
    r.cost_cap_cents = 19;
    return r;
  }
  std::string fingerprint(const RunpodRenderRequest& r) const {
    Result<WorkerManifest> m = plan_cloud_render(r);
    EXPECT_TRUE(m) << m.error().text();
    // On a failed plan this records the failure and returns an empty string, so the comparisons
    // that follow still run.
    return m ? m->source_fingerprint : "";
  }
};

TEST_F(RunpodPlanTest, FingerprintIsTheHashOfTheCanonicalInput) {
  Result<WorkerManifest> m = plan_cloud_render(request());
  ASSERT_TRUE(m) << m.error().text();
  const std::string sha_a = sha256_hex(testing::read_text(a));
  const std::string sha_b = sha256_hex(testing::read_text(b));
  // Keys are sorted and unspaced. Scenes name their images only by SHA-256, content type, motion
  // and duration. The deployment fields come from the built-in bundle and image.
  const std::string canonical =
      R"({"audio":null,"deployment":{"bundleSha256":")" + builtin_bundle_sha256() + R"(","bundleUrl":")" +
      builtin_bundle_url() + R"(","imageName":")" + std::string(builtin_base_image()) +
      R"(","mode":"bootstrap"},"preset":{"crf":17,"fps":24,"height":1080,"width":1920},"scenes":[{"assetSha256":")" +
      sha_a + R"(","cameraMotion":"still","contentType":"image/png","durationSeconds":2},{"assetSha256":")" + sha_b +
      R"(","cameraMotion":"push_in","contentType":"image/png","durationSeconds":2}],"schemaVersion":2,"videoRangePolicy":"jpeg-pc-to-bt709-tv-v1"})";
  EXPECT_EQ(m->source_fingerprint, sha256_hex(canonical));
  // The job id is the prefix plus the first 32 characters of the fingerprint.
  EXPECT_EQ(m->job_id, "qv-render-" + m->source_fingerprint.substr(0, 32));
  EXPECT_EQ(m->schema_version, 2u);
  // Each scene's asset records the image digest, its byte size and its content type.
  EXPECT_EQ(m->scenes[1].asset, (AssetManifest{sha_b, fs::file_size(b), "image/png"}));
  EXPECT_FALSE(m->audio);
  EXPECT_FALSE(m->automatic_retiming);
  EXPECT_EQ(m->deployment.mode, "bootstrap");
}

TEST_F(RunpodPlanTest, WhatNamesTheJobAndWhatDoesNot) {
  // Only what the worker would render enters the fingerprint. The episode id, file path and name,
  // cost and rate caps, premium fallback and FFmpeg path do not.
  const std::string base = fingerprint(request());
  // Same content under another episode, paths, caps and FFmpeg path: same job.
  RunpodRenderRequest same = request();
  same.episode_id = "other_episode";
  fs::create_directories(dir.path() / "moved");
  fs::copy_file(a, dir.path() / "moved" / "A.PNG");
  same.scenes[0].path = dir.path() / "moved" / "A.PNG";
  same.cost_cap_cents = 500;
  same.max_hourly_rate_cents = 40;
  same.allow_premium_fallback = true;
  same.ffmpeg_path = "/nonexistent/ffmpeg";
  EXPECT_EQ(fingerprint(same), base);
  // Motion, duration, order, a byte of an image and the preset each name another job.
  RunpodRenderRequest motion = request();
  motion.scenes[0].camera_motion = CameraMotion::pan_left;
  RunpodRenderRequest duration = request();
  duration.scenes[1].duration_seconds = 3;
  RunpodRenderRequest order = request();
  std::swap(order.scenes[0], order.scenes[1]);
  RunpodRenderRequest preset = request();
  preset.preset = CloudPreset::delivery1080p30;
  for (const RunpodRenderRequest& changed : {motion, duration, order, preset}) EXPECT_NE(fingerprint(changed), base);
  // Rewriting a.png with other content changes its digest, and so the fingerprint.
  testing::write_png(dir.path(), "a.png", "scene A");
  EXPECT_NE(fingerprint(request()), base);
}

TEST_F(RunpodPlanTest, LimitsAndTheirTexts) {
  auto error_of = [](const RunpodRenderRequest& r) {
    Result<WorkerManifest> m = plan_cloud_render(r);
    return m ? std::string("planned") : m.error().text();
  };
  RunpodRenderRequest r = request();
  // A dot in the episode id is refused. 128 characters are allowed and 129 are not.
  r.episode_id = "a.b";
  EXPECT_EQ(error_of(r), "episode id is invalid");
  r = request();
  r.episode_id = std::string(128, 'e');
  EXPECT_EQ(error_of(r), "planned");
  r.episode_id = std::string(129, 'e');
  EXPECT_EQ(error_of(r), "episode id is invalid");

  r = request();
  r.scenes.clear();
  // Zero scenes and 101 scenes are refused, while exactly 100 pass.
  EXPECT_EQ(error_of(r), "Cloud render needs between 1 and 100 scenes");
  r.scenes.assign(101, request().scenes[0]);
  EXPECT_EQ(error_of(r), "Cloud render needs between 1 and 100 scenes");
  r.scenes.assign(100, request().scenes[0]);
  EXPECT_EQ(error_of(r), "planned");

  // A rate above 22 cents an hour needs premium fallback. 101 cents is refused even with premium,
  // and 0 is refused.
  for (const auto& [cents, premium, expected] :
       {std::tuple{22u, false, "planned"}, std::tuple{23u, false, "Cloud hourly rate cap is not approved"},
        std::tuple{23u, true, "planned"}, std::tuple{101u, true, "Cloud hourly rate cap is not approved"},
        std::tuple{0u, false, "Cloud hourly rate cap is not approved"}}) {
    r = request();
    r.max_hourly_rate_cents = cents;
    r.allow_premium_fallback = premium;
    EXPECT_EQ(error_of(r), expected) << cents;
  }

  // Out-of-range durations are refused before the scene's file is read.
  for (uint32_t seconds : {1u, 31u}) {
    r = request();
    r.scenes = {{dir.path() / "missing.png", seconds, CameraMotion::still}};
    EXPECT_EQ(error_of(r), "Cloud scene durations must be between 2 and 30 seconds");
  }
  r = request();
  // 31 scenes of 30 seconds pass and 32 fail. Since 31 × 30 = 930 already exceeds 900, the total
  // is not the plain sum: with one second less per join, 930 − 30 = 900 passes and 960 − 31 = 929
  // does not.
  r.scenes.assign(31, {a, 30, CameraMotion::still});
  EXPECT_EQ(error_of(r), "planned");
  r.scenes.assign(32, {a, 30, CameraMotion::still});
  EXPECT_EQ(error_of(r), "Cloud render duration exceeds 900 seconds");

  r = request();
  // An image given as the soundtrack is refused as not audio. A file with an MP4 header is refused
  // as unsupported content.
  r.audio_path = b;
  EXPECT_EQ(error_of(r), "Cloud soundtrack must be an audio file");
  testing::write_text(dir.path() / "clip.mp4", std::string("\0\0\0\x18" "ftypisom", 12) + "xxxx");
  r.audio_path = dir.path() / "clip.mp4";
  EXPECT_EQ(error_of(r), "Cloud asset content type is unsupported");
}

TEST(RunpodOutputPath, EpisodeAndFirstSixteenDigits) {
  TempDir dir;
  const bridge::AppHandle app = bridge::AppHandle::with_data_dir(dir.path());
  const std::string fp = "0123456789ABCDEF" + std::string(48, 'a');
  // The output goes under cloud-renders in the data directory, named by the episode and the first
  // 16 fingerprint characters with their case kept. The call creates that directory.
  EXPECT_EQ(cloud_output_path(app, "ep-1", fp).value(), dir.path() / "cloud-renders" / "ep-1-0123456789ABCDEF.mp4");
  EXPECT_TRUE(fs::is_directory(dir.path() / "cloud-renders"));
  EXPECT_EQ(cloud_output_path(app, "ep 1", fp).error().text(), "episode id is invalid");
  EXPECT_EQ(cloud_output_path(app, "ep", "x").error().text(), "Runpod source fingerprint is invalid");
}

TEST(RunpodRetiming, CountAndRange) {
  std::vector<SceneManifest> scenes(2);
  // The new durations must match the scene count one for one, and each must lie between 2 and 30
  // seconds. On success the scenes take the new durations.
  EXPECT_EQ(apply_cloud_retiming(scenes, {2}).error().text(), "Cloud retiming scene count does not match the render manifest");
  EXPECT_EQ(apply_cloud_retiming(scenes, {2, 1}).error().text(), "Cloud retimed scene durations must be between 2 and 30 seconds");
  ASSERT_TRUE(apply_cloud_retiming(scenes, {2, 2}));
  EXPECT_EQ(scenes[1].duration_seconds, 2u);
}

}  // namespace
}  // namespace qv::runpod
