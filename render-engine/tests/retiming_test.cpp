/*
 * Exercises plan_automatic_retiming, which fits scene durations to a narration length, along with
 * its helpers and the FFprobe-based narration probe. A plan is one of three things: an error, an
 * empty optional when no retiming is due, or new durations with the cut length before and after
 * and a message. The scenes helper gives every scene the same path and motion, so only durations
 * vary.
 */
#include "render-engine/retiming.h"

#include <gtest/gtest.h>

#include "render-engine/tests/fixtures.h"

namespace qv::render {
namespace {

std::vector<SceneInput> scenes(std::initializer_list<uint32_t> durations) {
  std::vector<SceneInput> out;
  for (uint32_t d : durations) out.push_back({"/m/s.png", d, SceneMotion::push_in});
  return out;
}

TEST(Retiming, PlannedExamples) {
  struct Case {
    std::vector<uint32_t> durations;
    double narration;
    std::vector<uint32_t> expected;
    uint32_t original, retimed;
    uint64_t ms;
  };
  // Cut lengths subtract one second of overlap per scene boundary. For example, 10+10+10 minus 2
  // is 28, and the 8,8,8 result gives 22 against 20 s of narration. Likewise 31+30 minus 1 is 60,
  // retimed to 17+16 minus 1 = 32 for 30 s.
  const Case cases[] = {
      {{10, 10, 10}, 20.0, {8, 8, 8}, 28, 22, 20000},
      {{5, 7, 9}, 10.2, {4, 5, 6}, 19, 13, 10200},
      {{3, 3, 3, 3}, 3.2, {3, 2, 2, 2}, 9, 6, 3200},
      {{31, 30}, 30.0, {17, 16}, 60, 32, 30000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.narration);
    std::vector<SceneInput> in;
    for (uint32_t d : c.durations) in.push_back({"/m/s.png", d, SceneMotion::still});
    auto plan = plan_automatic_retiming(in, c.narration);
    ASSERT_TRUE(plan) << plan.error().text();
    ASSERT_TRUE(plan->has_value());
    const AutomaticRetiming& r = **plan;
    EXPECT_EQ(r.scene_durations_seconds, c.expected);
    EXPECT_EQ(r.original_duration_seconds, c.original);
    EXPECT_EQ(r.retimed_duration_seconds, c.retimed);
    EXPECT_EQ(r.narration_duration_milliseconds, c.ms);
  }
  auto plan = plan_automatic_retiming(scenes({10, 10, 10}), 20.0);
  EXPECT_EQ((*plan)->message,
            "Scene timing was automatically retimed from 28s to 22s to follow the 20.000s narration with a bounded final "
            "tail; scene order and transitions were preserved.");
  auto odd = plan_automatic_retiming(scenes({5, 7, 9}), 10.2);
  EXPECT_NE((*odd)->message.find("follow the 10.200s narration"), std::string::npos);
}

TEST(Retiming, NoneAndBlocked) {
  struct Case {
    const char* what;
    std::vector<SceneInput> scenes;
    double narration;
    std::string error;  // "" with retimed false means none
    bool retimed;
  };
  // A 110 s cut (56+55 minus 1) over 100 s of narration is retimed, but a 109 s cut is left, so a
  // 9 s excess is tolerated. A cut 5.0 s shorter than the narration passes untouched, while 5.5 s
  // blocks. Zero durations fail on the transition check. 4294967295 is the largest uint32_t, so
  // adding 1 overflows the total.
  const Case cases[] = {
      {"10 s over 100 s is retimed", scenes({56, 55}), 100.0, "", true},
      {"9 s over 100 s is left", scenes({55, 55}), 100.0, "", false},
      {"100 s cut, 40 s narration",
       scenes({51, 50}), 40.0,
       "Editing blocked: the planned cut is 100.0s but narration is only 40.0s. Regenerate voice from the full "
       "screenplay or retime scenes to the narration before retrying",
       false},
      {"20 s cut, 25.5 s narration", scenes({11, 10}), 25.5,
       "Editing blocked: narration is 25.5s but the planned cut is only 20.0s. Extend scene timing or regenerate "
       "narration before retrying",
       false},
      {"20 s cut, 25.0 s narration", scenes({11, 10}), 25.0, "", false},
      {"ten 3 s scenes, 4 s narration", scenes({3, 3, 3, 3, 3, 3, 3, 3, 3, 3}), 4.0,
       "Editing blocked: 4.0s narration is too short for 10 ordered scenes at the 2-second minimum. Reduce the scene "
       "count or extend narration before retrying",
       false},
      {"a 1 s scene", scenes({1, 10}), 10.0, "multi-scene edits require every scene to be at least 2 seconds", false},
      {"single 1 s scene", scenes({1}), 1.0, "", false},
      {"zero scenes", scenes({0, 0}), 1.0, "transition duration exceeds scene duration", false},
      {"overflow", scenes({4294967295u, 1}), 1.0, "total render duration overflow", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto plan = plan_automatic_retiming(c.scenes, c.narration);
    if (!c.error.empty()) {
      ASSERT_FALSE(plan);
      EXPECT_EQ(plan.error().text(), c.error);
    } else {
      ASSERT_TRUE(plan) << plan.error().text();
      EXPECT_EQ(plan->has_value(), c.retimed);
    }
  }
}

TEST(Retiming, Helpers) {
  // Each weight is the duration above the 2 s floor, clamped at zero: 1 and 2 give 0, 10 gives 8.
  EXPECT_EQ(retiming_weights(scenes({1, 2, 10})), (std::vector<uint64_t>{0, 0, 8}));
  // The result has as many scenes as durations given: two here, from three inputs.
  auto applied = apply_retimed_durations(scenes({5, 6, 7}), {3, 4});
  ASSERT_EQ(applied.size(), 2u);
  EXPECT_EQ(applied[1].duration_seconds, 4u);
  // Keeps one decimal even for whole numbers: 25.46 gives 25.5 and 100 gives 100.0.
  EXPECT_EQ(one_decimal(25.46), "25.5");
  EXPECT_EQ(one_decimal(100), "100.0");
}

TEST(NarrationProbe, RealAndFakeFfprobe) {
  testing::TempDir dir;
  testing::make_wav(dir / "voice.wav", 2.5);
  auto seconds = probe_narration_duration("ffmpeg", dir / "voice.wav");
  ASSERT_TRUE(seconds) << seconds.error().text();
  EXPECT_NEAR(*seconds, 2.5, 0.05);

  struct Case {
    std::string script;
    std::string error;
  };
  // The scripted cases rely on the probe running the ffprobe in the ffmpeg path's directory. A
  // non-zero exit fails even when a valid number was printed, and the error carries stderr with
  // the surrounding spaces trimmed.
  const Case cases[] = {
      {"echo N/A", "narration has no valid positive duration"},
      {"echo 0.000000", "narration has no valid positive duration"},
      {"echo 12.5; echo '  bad header  ' >&2; exit 1", "FFprobe could not read narration duration: bad header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    testing::make_executable(dir / "ffprobe", "#!/bin/sh\n" + c.script + "\n");
    auto r = probe_narration_duration(dir / "ffmpeg", dir / "voice.wav");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.error);
  }
}

}  // namespace
}  // namespace qv::render
