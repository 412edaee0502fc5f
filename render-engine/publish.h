#pragma once
// Publishing a rendered video and its export metadata over their final names as one step.
// The previous video is kept as a hard-linked backup (moved aside where the file system has no
// hard links) and the previous metadata leaves its name before the video is replaced, so wherever
// a crash stops the step the final names hold the previous pair, the new pair, or the new video
// without metadata (which the reuse check never trusts); a failure rolls the pair back. What a
// crash leaves is settled by the next render of the same output before it looks at the final
// names. Partial files are flushed to disk before the renames and the folder after them.
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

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
#ifdef QUORVANE_TEST_HOOKS
// Called at the publishing steps (tests stop the process there): 1 nothing staged yet, 2 the
// previous metadata staged, 3 the previous video staged, 4 the new video published, 5 the new
// metadata published, 6 between the removals of the two backups.
using PublishStepHook = void (*)(int step);
void set_publish_step_hook(PublishStepHook hook);
#endif

// Settles what killed renders of `output` left beside it. A backup ("<stem>.backup-<uuid>.<ext>",
// "<stem>.export.json.backup-<uuid>") whose final name is missing goes back under it, the video with
// the metadata it had; metadata that cannot describe the video beside it goes; every other backup
// and every "<stem>.partial-<uuid>.<ext>" and its ".export.json" is removed. Never touches a file of
// a render still running in this process, nor anything else.
void recover_interrupted_renders(const std::filesystem::path& output);
// Marks a running render's temporaries for the life of the object.
class ActiveTemporary {
 public:
  explicit ActiveTemporary(std::vector<std::filesystem::path> paths);
  ~ActiveTemporary();
  ActiveTemporary(const ActiveTemporary&) = delete;
  ActiveTemporary& operator=(const ActiveTemporary&) = delete;

 private:
  std::vector<std::filesystem::path> paths_;
};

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
