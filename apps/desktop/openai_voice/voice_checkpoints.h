#pragma once
// The voice folder of one episode revision: a segment's bytes land whole in segment-NNN.pending.mp3
// (through a flushed temporary and a rename) and take the name segment-NNN.mp3 by a rename, so every
// paid segment stays on disk and a later call synthesizes only what is missing. Workers touch only
// their own segment's files; one call at a time works in a folder.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/bridge/args.h"
#include "apps/desktop/core/error.h"

namespace qv::voice {

inline constexpr char kReplaceCheckpointFailed[] = "Could not replace an invalid voice checkpoint";
inline constexpr char kFinalizeCheckpointFailed[] = "Could not finalize a voice checkpoint";
inline constexpr char kSaveCheckpointFailed[] = "Could not save pending voice checkpoint for segment {}";

// Files shorter than this never count as MP3, whatever their first bytes.
inline constexpr uint64_t kMinMp3Bytes = 512;

// <app data>/productions/{episodeId}/voice/{sourceRevision}.
std::filesystem::path voice_folder(const std::filesystem::path& app_data, std::string_view episode_id,
                                   std::string_view source_revision);
// segment-{:03}.mp3 and segment-{:03}.pending.mp3 of the segment at `index` (from 0).
std::filesystem::path segment_final_path(const std::filesystem::path& folder, uint64_t index);
std::filesystem::path segment_pending_path(const std::filesystem::path& folder, uint64_t index);

// One segment that has to be synthesized.
struct VoiceSegmentWork {
  std::string text;  // trimmed
  std::string voice;
  std::filesystem::path final_path;
  std::filesystem::path pending_path;
  uint64_t index = 0;
};

struct PreparedVoiceSegments {
  std::vector<std::filesystem::path> segment_paths;  // every segment's final path, in request order
  std::vector<VoiceSegmentWork> pending_work;        // in request order
  uint64_t cached_segments = 0;
};

// Sorts the segments into reused ones and work; a valid pending file is finalized on the way.
Result<PreparedVoiceSegments> prepare_voice_segments(const std::filesystem::path& folder,
                                                     std::span<const bridge::VoiceSegment> segments);
// Removes whatever stands at the final path, then renames the pending file onto it.
Result<void> finalize_voice_checkpoint(const std::filesystem::path& pending, const std::filesystem::path& final_path);
// "ID3", or 0xFF and a byte of 0xE0 or more. No size floor.
bool check_mp3_bytes(std::string_view bytes);
// A file read through to its end without being held in memory (a track can be long): its first
// bytes and its size. Fails when any part cannot be read.
struct Mp3Read {
  std::string head;  // at most the first 3 bytes
  uint64_t size = 0;
  bool valid() const { return size >= kMinMp3Bytes && check_mp3_bytes(head); }
};
Result<Mp3Read> read_mp3(const std::filesystem::path& path);
// A readable file of at least kMinMp3Bytes bytes that passes check_mp3_bytes. Never fails.
bool check_mp3_file(const std::filesystem::path& path);
// True when the MPEG audio frames end past the end of `bytes`: a file cut off part-way. A file
// whose frames cannot be followed (free bit rate, unknown bytes) is not called cut off.
bool mp3_frames_cut_off(std::string_view bytes);
// A pending segment that can be finalized: a valid MP3 file whose last frame is whole. An earlier
// version wrote this file in place, so a crash could leave one cut off under this name.
bool check_pending_segment_file(const std::filesystem::path& path);
// The lock of the one call at work on a voice folder, and the temporaries of its segment writes.
std::filesystem::path voice_lock_path(const std::filesystem::path& folder);
bool is_segment_temporary(std::string_view name);

// The write's outcome, or "Could not save pending voice checkpoint for segment {index + 1}" over it.
Result<void> voice_checkpoint_save_context(Result<void> written, uint64_t index);

}  // namespace qv::voice
