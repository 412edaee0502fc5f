#pragma once
// The one place a render starts FFmpeg: no shell, null stdin/stdout, the last 16 KiB of standard
// error kept by one reader thread for the failure text.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/core/clock.h"
#include "apps/desktop/core/error.h"

namespace qv::render {

inline constexpr size_t kDiagnosticsTailBytes = 16384;
// A render whose output has not grown for this long is stuck (FFmpeg can spin for ever on a
// broken input) and is stopped.
inline constexpr std::chrono::minutes kRenderStallLimit{10};

// What tells a running render from a stuck one: the size of the file it writes.
struct ProgressWatch {
  std::filesystem::path output;  // empty: no watch
  Clock* clock = nullptr;        // null: the process clock
  Duration stall_limit = kRenderStallLimit;
};

// Runs FFmpeg to its end (no total time limit: renders take as long as they take, but one that
// makes no progress for the stall limit is killed and fails). `label` names the job in the error
// texts ("scene sequence render", "batch assembly render").
Result<void> run_ffmpeg(const std::filesystem::path& ffmpeg, const std::vector<std::string>& args,
                        std::string_view label, const ProgressWatch& watch = {});

// Decodes diagnostics bytes lossily and trims Unicode white space at both ends.
std::string diagnostics_text(std::string_view bytes);

}  // namespace qv::render
