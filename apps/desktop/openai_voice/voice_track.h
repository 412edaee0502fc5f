#pragma once
// The narration track of a voice folder: one segment is copied, several are joined by FFmpeg's
// concat demuxer into episode-voice.pending.mp3. Blocks the calling task while FFmpeg runs.
#include <filesystem>
#include <span>
#include <string>

#include "apps/desktop/core/error.h"
#include "apps/desktop/openai_voice/voice_checkpoints.h"

namespace qv::voice {

inline constexpr char kTrackSaveFailed[] = "Could not save episode voice track";
inline constexpr char kConcatWriteFailed[] = "Could not write voice concat manifest";
inline constexpr char kFfmpegStartFailed[] = "Could not start FFmpeg for voice assembly";
inline constexpr char kFfmpegJoinFailed[] = "FFmpeg could not assemble the episode voice track";
inline constexpr char kPendingTrackUnreadable[] = "Could not verify the pending episode voice track";

// "file '<path>'" with every apostrophe written '\''. A backslash is a file-name character here
// and stays as it is.
std::string concat_list_line(const std::filesystem::path& path);
// The lines joined by line feeds, none after the last.
std::string concat_list(std::span<const std::filesystem::path> segment_paths);
// The list beside the pending track: its extension replaced by "concat.txt".
std::filesystem::path concat_list_path(const std::filesystem::path& pending_track);

// Writes the joined track to `pending_track`. The list is removed once FFmpeg has ended.
Result<void> assemble_voice_track(const std::filesystem::path& ffmpeg,
                                  std::span<const std::filesystem::path> segment_paths,
                                  const std::filesystem::path& pending_track);

// The track as read, or kPendingTrackUnreadable in place of the read error.
Result<Mp3Read> pending_voice_track_error(Result<Mp3Read> read);

}  // namespace qv::voice
