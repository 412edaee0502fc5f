/*
 * Tests start-up in two ways. It runs the studio binary as a child process without a display and
 * checks the exit status and error output. It also calls setup_hook directly with a cloud service
 * that counts reconciliations. run_studio gives each run its own data directory under the temp
 * directory and removes it afterwards.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "apps/desktop/bridge/bodies.h"
#include "apps/desktop/shell/startup.h"

namespace qv::shell {
namespace {

namespace fs = std::filesystem;

struct StudioRun {
  int status = -1;
  std::string err;
};

// Runs the command line through the shell with both display variables removed, so the window
// cannot open. stdout is dropped, and stderr is read back from a file. A run ended by a signal
// reports status -1.
StudioRun run_studio(const std::string& env_and_args) {
  const fs::path dir = fs::temp_directory_path() / ("qv-shell-test-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path err = dir / "stderr.txt";
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME=" + (dir / "data").string() + " " +
                              env_and_args + " 2>" + err.string() + " >/dev/null";
  const int raw = std::system(command.c_str());
  StudioRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream in(err);
  std::stringstream text;
  text << in.rdbuf();
  run.err = text.str();
  fs::remove_all(dir);
  return run;
}

TEST(Startup, WithoutADisplayTheShellFailsWithExitCode101) {
  StudioRun run = run_studio(QV_STUDIO_BINARY);
  EXPECT_EQ(run.status, 101);
  EXPECT_EQ(run.err.rfind("error while running Quorvane Studio: ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("DISPLAY"), std::string::npos) << run.err;
}

#ifdef QUORVANE_TEST_HOOKS
// The context build is made to fail first, so stderr holds only the start-up thread's message and
// its cause, with nothing about the display.
TEST(Startup, AFailedContextBuildStopsWith101BeforeTheWindowIsTried) {
  StudioRun run = run_studio(std::string("QV_TEST_FAIL_CONTEXT=1 ") + QV_STUDIO_BINARY);
  EXPECT_EQ(run.status, 101);
  EXPECT_EQ(run.err,
            "start-up thread failed: context build failed on request\n"
            "building the generated application context failed during creation\n");
}
#endif

TEST(Startup, RefusesUnknownOptions) {
  StudioRun run = run_studio(std::string(QV_STUDIO_BINARY) + " --frobnicate");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "usage: quorvane-studio [--automation]\n");
}

// Counts reconciliations and fails each one, as without a stored RunPod key.
class CountingCloud final : public bridge::CloudRenderCommands {
 public:
  std::atomic<int> reconciled{0};
  std::atomic<bool> other_thread{false};
  // This is captured when the object is built, on the test thread, so a reconciliation running on
  // any other thread is detected.
  std::thread::id caller = std::this_thread::get_id();
  Result<bridge::RunpodJobReply> poll_runpod_render(const bridge::AppHandle&, bridge::RunpodJobKey) override {
    return fail("unused");
  }
  Result<bridge::RunpodPreflightResult> preflight_runpod_render(const bridge::AppHandle&,
                                                                bridge::RunpodRenderRequest) override {
    return fail("unused");
  }
  Result<bridge::RunpodJobReply> start_runpod_render(const bridge::AppHandle&, bridge::StartRequest) override {
    return fail("unused");
  }
  Result<bridge::RunpodJobReply> cancel_runpod_render(const bridge::AppHandle&, bridge::RunpodJobKey) override {
    return fail("unused");
  }
  Result<std::vector<bridge::RunpodJobReply>> reconcile_runpod_jobs(const bridge::AppHandle&) override {
    other_thread = std::this_thread::get_id() != caller;
    ++reconciled;
    return fail("Could not read the RunPod API key: no key stored");
  }
};

TEST(Startup, TheSetUpHookStartsOneBackgroundReconciliationAndDropsItsFailure) {
  auto cloud = std::make_shared<CountingCloud>();
  testing::internal::CaptureStderr();
  setup_hook(bridge::AppHandle::with_data_dir(fs::temp_directory_path()), cloud);
  // Polls up to 6000 times at 10 ms each, that is 60 seconds, for the background task to start. It
  // then waits 50 ms more, so that a second reconciliation or late error output would be caught by
  // the checks below.
  for (int i = 0; i < 6000 && cloud->reconciled.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(cloud->reconciled.load(), 1);
  EXPECT_TRUE(cloud->other_thread.load());
  // The placeholder body of a build without cloud render fails the same silent way.
  setup_hook(bridge::AppHandle{}, bridge::unavailable_cloud_render());
}

}  // namespace
}  // namespace qv::shell
