#pragma once
// Publishing a rendered video and its export metadata over their final names as one step.
// On Linux rename(2) replaces its target atomically, so the previous files are kept as hard-linked
// backups (never moved aside): at every instant the final names hold either the previous or the
// new files, and a failure rolls the pair back. Partial files are flushed to disk before the
// renames and the folder after them.
#include <filesystem>
#include <optional>
#include <string_view>

#include "apps/desktop/core/error.h"

namespace qv::render {

// Reads metadata only; a path whose metadata cannot be read counts as free.
Result<void> check_output_target(const std::filesystem::path& path, bool overwrite);
// "<stem>.<label>-<uuid>.<ext>" beside `path`; creates nothing.
Result<std::filesystem::path> sibling_temp_path(const std::filesystem::path& path, std::string_view label);
// Moves the partial video and metadata over the final names, keeping the previous ones recoverable.
Result<void> publish_render_outputs(const std::filesystem::path& partial_video,
                                    const std::filesystem::path& partial_metadata,
                                    const std::filesystem::path& video, const std::filesystem::path& metadata);
// Puts a staged backup back under the final name (best effort).
void restore_staged_file(const std::filesystem::path& final_path, const std::optional<std::filesystem::path>& backup);

// The file name split at its last dot (none when there is no dot or only a leading one).
struct NameParts {
  std::string stem;
  std::optional<std::string> extension;
};
NameParts split_file_name(const std::string& name);
// The path with its extension replaced ("clip.mp4" -> "clip.export.json").
std::filesystem::path with_extension(const std::filesystem::path& path, std::string_view extension);

}  // namespace qv::render
