#pragma once
// Checkpointed rendering: from nine scenes on, batches of eight are rendered to validated parts in
// a folder named after the source fingerprint, so an interrupted render resumes from the parts
// already made; one assembly run joins the parts with crossfades under the soundtrack.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "apps/desktop/core/error.h"
#include "render-engine/preset.h"
#include "render-engine/scene_sequence.h"
#include "render-engine/source_asset.h"

namespace qv::render {

inline constexpr char kCheckpointRootName[] = ".quorvane-render-checkpoints";
inline constexpr char kBatchAssemblyLabel[] = "batch assembly render";
inline constexpr size_t kScenesPerBatch = 8;

Result<void> render_with_checkpoint(const std::filesystem::path& ffmpeg, const std::vector<SequenceScene>& scenes,
                                    const ValidatedAsset* soundtrack, const std::filesystem::path& output,
                                    const RenderPreset& preset, const std::filesystem::path& checkpoint_root,
                                    std::string_view fingerprint);
Result<void> render_batched(const std::filesystem::path& ffmpeg, const std::vector<SequenceScene>& scenes,
                            const ValidatedAsset* soundtrack, const std::filesystem::path& output,
                            const RenderPreset& preset, const std::filesystem::path& checkpoint_directory);
Result<void> probe_render_checkpoint(const std::filesystem::path& ffmpeg, const std::filesystem::path& part,
                                     const RenderPreset& preset, uint32_t expected_seconds);
// The assembly's FFmpeg arguments for validated parts and their expected lengths.
Result<std::vector<std::string>> build_batch_assembly_args(const std::vector<ValidatedAsset>& parts,
                                                           const std::vector<uint32_t>& durations,
                                                           const ValidatedAsset* soundtrack,
                                                           const std::filesystem::path& output,
                                                           const RenderPreset& preset);

}  // namespace qv::render
