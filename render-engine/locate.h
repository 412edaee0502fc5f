#pragma once
// Finding FFmpeg and FFprobe. Nothing is cached: a new install or a changed Settings path counts
// at the next call. Blocks while the version tests run (each bounded by kVersionTestTimeLimit).
#include <chrono>
#include <filesystem>
#include <optional>

#include "apps/desktop/core/clock.h"
#include "apps/desktop/core/error.h"

namespace qv::render {

inline constexpr char kFfmpegNotFound[] = "FFmpeg not found. Install FFmpeg or choose its path in Settings";
// A program that does not answer "-version" within this time is killed and refused.
inline constexpr std::chrono::seconds kVersionTestTimeLimit{20};
// The limit as the process clock applies it (shortened by the test time scale in test builds).
Duration version_test_time_limit();
// FFprobe reads headers only; one that hangs (a dead network share) is killed after this time.
inline constexpr std::chrono::seconds kProbeTimeLimit{60};

// The configured path is the only candidate when given; otherwise the bare name "ffmpeg" on PATH.
// Returns the candidate exactly as it stood.
Result<std::filesystem::path> locate_ffmpeg(const std::optional<std::filesystem::path>& configured);
// "ffprobe" beside the FFmpeg program when that is a regular file, else the bare "ffprobe" when it
// runs from PATH, else none.
std::optional<std::filesystem::path> find_ffprobe(const std::filesystem::path& ffmpeg);
// The path find_ffprobe answers when it finds one (without running anything): for probes started
// while the lookup still runs, whose answers count only when the lookup agrees.
std::filesystem::path ffprobe_if_found(const std::filesystem::path& ffmpeg);
// The FFmpeg path with its file name replaced by "ffprobe" (the bare name stays bare).
std::filesystem::path sibling_ffprobe(const std::filesystem::path& ffmpeg);
// The quick command: the path found without a configured one, or "FFmpeg is not ready: {}".
Result<std::string> check_ffmpeg();

}  // namespace qv::render
