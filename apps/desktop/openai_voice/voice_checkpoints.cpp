#include "apps/desktop/openai_voice/voice_checkpoints.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "apps/desktop/core/files.h"
#include "apps/desktop/core/fill.h"
#include "apps/desktop/core/text.h"

namespace qv::voice {
namespace fs = std::filesystem;

namespace {

std::string segment_name(uint64_t index, std::string_view suffix) {
  return fmt::format("segment-{:03}{}", index + 1, suffix);
}

}  // namespace

fs::path voice_folder(const fs::path& app_data, std::string_view episode_id, std::string_view source_revision) {
  return app_data / "productions" / std::string(trim_unicode(episode_id)) / "voice" /
         std::string(trim_unicode(source_revision));
}

fs::path segment_final_path(const fs::path& folder, uint64_t index) { return folder / segment_name(index, ".mp3"); }

fs::path segment_pending_path(const fs::path& folder, uint64_t index) {
  return folder / segment_name(index, ".pending.mp3");
}

bool check_mp3_bytes(std::string_view bytes) {
  if (bytes.size() >= 3 && bytes.starts_with("ID3")) return true;
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
         static_cast<unsigned char>(bytes[1]) >= 0xE0;
}

Result<Mp3Read> read_mp3(const fs::path& path) {
  Mp3Read read;
  auto done = read_file_blocks(path, UINT64_MAX, [&read](std::string_view block) {
    if (read.head.size() < 3) read.head.append(block.substr(0, 3 - read.head.size()));
    read.size += block.size();
  });
  if (!done) return fail(std::move(done.error()));
  return read;
}

bool check_mp3_file(const fs::path& path) {
  auto read = read_mp3(path);
  return read && read->valid();
}

Result<void> finalize_voice_checkpoint(const fs::path& pending, const fs::path& final_path) {
  struct stat st {};
  if (::stat(final_path.c_str(), &st) == 0 && ::unlink(final_path.c_str()) != 0) {
    return fail(Error(errno_text(errno)).context(kReplaceCheckpointFailed));
  }
  if (::rename(pending.c_str(), final_path.c_str()) != 0) {
    return fail(Error(errno_text(errno)).context(kFinalizeCheckpointFailed));
  }
  return {};
}

Result<void> voice_checkpoint_save_context(Result<void> written, uint64_t index) {
  if (written) return written;
  return fail(std::move(written.error()).context(fill(kSaveCheckpointFailed, index + 1)));
}

Result<PreparedVoiceSegments> prepare_voice_segments(const fs::path& folder,
                                                     std::span<const bridge::VoiceSegment> segments) {
  PreparedVoiceSegments prepared;
  prepared.segment_paths.reserve(segments.size());
  for (uint64_t i = 0; i < segments.size(); ++i) {
    fs::path final_path = segment_final_path(folder, i);
    fs::path pending_path = segment_pending_path(folder, i);
    if (check_mp3_file(final_path)) {
      ++prepared.cached_segments;
    } else if (check_mp3_file(pending_path)) {
      if (auto done = finalize_voice_checkpoint(pending_path, final_path); !done) return fail(std::move(done.error()));
      ++prepared.cached_segments;
    } else {
      prepared.pending_work.push_back(VoiceSegmentWork{std::string(trim_unicode(segments[i].text)), segments[i].voice,
                                                       final_path, pending_path, i});
    }
    prepared.segment_paths.push_back(std::move(final_path));
  }
  return prepared;
}

}  // namespace qv::voice
