#include "render-engine/ffmpeg_run.h"

#include <unistd.h>

#include <memory>
#include <thread>

#include "apps/desktop/core/fill.h"
#include "apps/desktop/core/text.h"
#include "platform/process/process.h"

namespace qv::render {

std::string diagnostics_text(std::string_view bytes) {
  std::string lossy = utf8_lossy(bytes);
  return std::string(trim_unicode(lossy));
}

namespace {
struct TailState {
  Result<std::string> tail = std::string();
  bool crashed = false;
};
}  // namespace

Result<void> run_ffmpeg(const std::filesystem::path& ffmpeg, const std::vector<std::string>& args,
                        std::string_view label) {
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

  auto status = child.wait();
  if (!status) {
    reader.detach();  // it ends by itself when the pipe closes; it owns its state
    return fail(std::move(status.error()).context(fill("wait for FFmpeg {}", label)));
  }
  reader.join();
  if (state->crashed) return fail("FFmpeg diagnostics worker failed");
  if (!state->tail) return fail(std::move(state->tail.error()));
  if (status->success()) return {};

  std::string status_text = process::exit_status_text(*status);
  std::string diagnostics = diagnostics_text(*state->tail);
  if (diagnostics.empty()) return fail(fill("{} failed with status {}", label, status_text));
  return fail(fill("{} failed with status {}. FFmpeg diagnostics (last 16 KiB): {}", label, status_text, diagnostics));
}

}  // namespace qv::render
