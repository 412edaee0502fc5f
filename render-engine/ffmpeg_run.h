#pragma once
// The one place a render starts FFmpeg: no shell, null stdin/stdout, the last 16 KiB of standard
// error kept by one reader thread for the failure text.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/core/error.h"

namespace qv::render {

inline constexpr size_t kDiagnosticsTailBytes = 16384;

// Runs FFmpeg to its end (no time limit: renders take as long as they take). `label` names the job
// in the error texts ("scene sequence render", "batch assembly render").
Result<void> run_ffmpeg(const std::filesystem::path& ffmpeg, const std::vector<std::string>& args,
                        std::string_view label);

// Decodes diagnostics bytes lossily and trims Unicode white space at both ends.
std::string diagnostics_text(std::string_view bytes);

}  // namespace qv::render
