/*
 * Starts FFmpeg with stdin and stdout discarded and waits for it on the calling thread. A separate
 * reader thread drains standard error and keeps only the last kDiagnosticsTailBytes. When a
 * ProgressWatch names an output file, the wait polls that file's size every 250 ms and kills the
 * child once the size has stayed the same for the stall limit. After the wait, the reader is
 * joined and the outcome becomes an error text carrying the label, the exit status and the trimmed
 * diagnostics tail.
 */
#include "render-engine/ffmpeg_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "apps/desktop/core/fill.h"
#include "apps/desktop/core/text.h"
#include "platform/process/process.h"
#include "render-engine/stage_clock.h"

namespace qv::render {

std::string diagnostics_text(std::string_view bytes) {
  std::string lossy = utf8_lossy(bytes);
  return std::string(trim_unicode(lossy));
}

namespace {
// Shared with the reader thread through a shared_ptr, so the thread can outlive run_ffmpeg when it
// is detached.
struct TailState {
  Result<std::string> tail = std::string();
  bool crashed = false;
};

constexpr Duration kProgressPoll = std::chrono::milliseconds(250);

int64_t size_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

struct Waited {
  Result<process::ExitStatus> status;
  bool stalled = false;
};

// Waits for the child, killing it when its output stops growing for the watch's limit.
Waited wait_watching(process::Child& child, const ProgressWatch& watch) {
  if (watch.output.empty()) return {child.wait()};
  Clock& clock = watch.clock ? *watch.clock : system_clock();
  // A missing file reads as -1, so the file first appearing counts as growth.
  int64_t last_size = size_of(watch.output);
  MonoTime last_change = clock.monotonic();
  for (;;) {
    auto ended = child.try_wait();
    if (!ended) return {std::unexpected(std::move(ended.error()))};
    if (*ended) return {**ended};
    clock.sleep_for(kProgressPoll);
    int64_t size = size_of(watch.output);
    if (size != last_size) {
      last_size = size;
      last_change = clock.monotonic();
    } else if (clock.monotonic() - last_change >= watch.stall_limit) {
      child.kill();
      return {child.wait(), true};
    }
  }
}

std::string duration_text(Duration d) {
  auto minutes = std::chrono::duration_cast<std::chrono::minutes>(d).count();
  // Whole minutes print as minutes and anything else as truncated seconds: 10 min gives "10
  // minutes", 90 s gives "90 seconds".
  if (minutes >= 1 && d == std::chrono::minutes(minutes)) return fill("{} minute{}", minutes, minutes == 1 ? "" : "s");
  return fill("{} seconds", std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

}  // namespace

Result<void> run_ffmpeg(const std::filesystem::path& ffmpeg, const std::vector<std::string>& args,
                        std::string_view label, const ProgressWatch& watch) {
  // The assembly label is timed under its own stage; every other label counts as a plain FFmpeg
  // run.
  StageTimer timer(label == "batch assembly render" ? Stage::assembly : Stage::ffmpeg_run);
  process::SpawnSpec spec{ffmpeg.native(), args, process::Stream::null, process::Stream::pipe, false};
  auto started = process::spawn(spec);
  if (!started) return fail(std::move(started.error()).context(fill("launch FFmpeg for {}", label)));
  process::Child child = std::move(*started);
  int err_fd = child.take_stderr();
  if (err_fd < 0) return fail("capture FFmpeg diagnostics");

  auto state = std::make_shared<TailState>();
  std::thread reader;
  try {
    reader = std::thread([state, err_fd] {
      try {
        state->tail = process::read_pipe_tail(err_fd, kDiagnosticsTailBytes);
      } catch (...) {
        state->crashed = true;
      }
    });
  } catch (...) {
    // Without a reader FFmpeg could stall on a full pipe: stop it rather than wait forever.
    ::close(err_fd);
    child.kill();
    (void)child.wait();
    return fail("FFmpeg diagnostics worker failed");
  }

  Waited waited = wait_watching(child, watch);
  auto& status = waited.status;
  if (!status) {
    reader.detach();  // it ends by itself when the pipe closes; it owns its state
    return fail(std::move(status.error()).context(fill("wait for FFmpeg {}", label)));
  }
  // Joined only after the child has ended, because the reader finishes once the pipe closes.
  reader.join();
  if (state->crashed) return fail("FFmpeg diagnostics worker failed");
  if (!state->tail) return fail(std::move(state->tail.error()));
  // A stall is reported ahead of the exit status, because the status of a killed child does not
  // show why it ended.
  if (waited.stalled)
    return fail(fill("{} made no progress for {} and was stopped", label, duration_text(watch.stall_limit)));
  if (status->success()) return {};

  std::string status_text = process::exit_status_text(*status);
  std::string diagnostics = diagnostics_text(*state->tail);
  if (diagnostics.empty()) return fail(fill("{} failed with status {}", label, status_text));
  return fail(fill("{} failed with status {}. FFmpeg diagnostics (last 16 KiB): {}", label, status_text, diagnostics));
}

}  // namespace qv::render
