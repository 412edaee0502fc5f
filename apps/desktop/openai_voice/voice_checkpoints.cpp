/*
 * Names, checks and moves the files of one voice folder. prepare_voice_segments walks the request
 * in order: a valid final file is reused, a valid pending file that is not cut off is renamed onto
 * the final path by finalize_voice_checkpoint, and every other segment becomes work. Final files
 * are judged only by their first bytes and size, read in blocks by read_mp3, while pending files
 * are also walked frame by frame. voice_checkpoint_save_context puts a 1-based segment number over
 * a failed write.
 */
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
  // The index counts from 0 and the name from 1, padded to at least three digits; index 999 gives
  // segment-1000, not a cut-down name.
  return fmt::format("segment-{:03}{}", index + 1, suffix);
}

// The length in bytes of the MPEG audio frame whose header starts `h`, or 0 when `h` is no header
// this can follow.
size_t mpeg_frame_length(const unsigned char* h) {
  // The 0xFF byte and the top three bits of the next byte are the frame sync.
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return 0;
  const int version = (h[1] >> 3) & 3;  // 0: 2.5, 2: 2, 3: 1
  const int layer = (h[1] >> 1) & 3;    // 1: III, 2: II, 3: I
  const int rate_index = h[2] >> 4;
  const int sample_index = (h[2] >> 2) & 3;
  const int padding = (h[2] >> 1) & 1;
  // Rejects the reserved version and layer, a free bit rate (index 0), bit-rate index 15 and the
  // reserved sample rate, since none of these gives a length.
  if (version == 1 || layer == 0 || rate_index == 0 || rate_index == 15 || sample_index == 3) return 0;
  static constexpr int kMpeg1[3][14] = {
      {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // layer III
      {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // layer II
      {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}};  // layer I
  static constexpr int kMpeg2[3][14] = {
      {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
      {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
      {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256}};
  static constexpr int kRates[3] = {44100, 48000, 32000};
  const bool mpeg1 = version == 3;
  // Index 0 was rejected, so rate_index - 1 is the column; the rows run in layer-field order 1, 2,
  // 3, that is layers III, II, I.
  const long bitrate = 1000L * (mpeg1 ? kMpeg1 : kMpeg2)[layer - 1][rate_index - 1];
  // MPEG-2 halves the table rate and MPEG-2.5 quarters it: 44100 becomes 22050 or 11025.
  const long sample_rate = kRates[sample_index] / (mpeg1 ? 1 : version == 2 ? 2 : 4);
  // A layer field of 3 is layer I, which is counted in 4-byte slots with the padding as one slot.
  if (layer == 3) return static_cast<size_t>((12 * bitrate / sample_rate + padding) * 4);
  // Layer III of MPEG-2 and 2.5 uses 72 instead of 144.
  if (layer == 1 && !mpeg1) return static_cast<size_t>(72 * bitrate / sample_rate + padding);
  // For example, MPEG-1 layer III at rate index 9 with sample index 0 and no padding: 144 * 128000
  // / 44100 = 417 bytes after integer division.
  return static_cast<size_t>(144 * bitrate / sample_rate + padding);
}

}  // namespace

bool mp3_frames_cut_off(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t at = 0;
  // Skips an ID3v2 tag: the size is stored in four bytes of 7 bits each, after a 10-byte header,
  // plus a 10-byte footer when bit 0x10 of byte 5 is set. A size past the end skips the loop and
  // returns false.
  if (bytes.size() >= 10 && bytes.starts_with("ID3")) {
    const size_t tag = (size_t{data[6]} << 21) | (size_t{data[7]} << 14) | (size_t{data[8]} << 7) | data[9];
    at = 10 + tag + ((data[5] & 0x10) != 0 ? 10 : 0);
  }
  while (at < bytes.size()) {
    // Fewer than 4 bytes left counts as cut off only when they start a header with 0xFF.
    if (bytes.size() - at < 4) return data[at] == 0xFF;  // a frame header broken off
    if (bytes.substr(at, 3) == "TAG") return false;      // a closing tag: the frames ended whole
    const size_t length = mpeg_frame_length(data + at);
    if (length == 0) return false;  // bytes this cannot follow: not called cut off
    // The frame claims more bytes than remain.
    if (length > bytes.size() - at) return true;
    at += length;
  }
  return false;
}

bool check_pending_segment_file(const fs::path& path) {
  auto read = read_file(path);
  // Beyond the final-file checks, a pending file must also have a whole last frame before it is
  // finalized.
  return read && read->size() >= kMinMp3Bytes && check_mp3_bytes(*read) && !mp3_frames_cut_off(*read);
}

fs::path voice_lock_path(const fs::path& folder) { return folder / ".episode-voice.lock"; }

bool is_segment_temporary(std::string_view name) {
  // Temporaries are named segment-....pending.mp3.<anything>.tmp.
  return name.starts_with("segment-") && name.find(".pending.mp3.") != std::string_view::npos && name.ends_with(".tmp");
}

fs::path voice_folder(const fs::path& app_data, std::string_view episode_id, std::string_view source_revision) {
  // Both ids are trimmed before they become folder names.
  return app_data / "productions" / std::string(trim_unicode(episode_id)) / "voice" /
         std::string(trim_unicode(source_revision));
}

fs::path segment_final_path(const fs::path& folder, uint64_t index) { return folder / segment_name(index, ".mp3"); }

fs::path segment_pending_path(const fs::path& folder, uint64_t index) {
  return folder / segment_name(index, ".pending.mp3");
}

bool check_mp3_bytes(std::string_view bytes) {
  // "ID3" alone is enough; otherwise a 0xFF byte and a byte from 0xE0 up.
  if (bytes.size() >= 3 && bytes.starts_with("ID3")) return true;
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
         static_cast<unsigned char>(bytes[1]) >= 0xE0;
}

Result<Mp3Read> read_mp3(const fs::path& path) {
  Mp3Read read;
  // Reads with no size cap and keeps the first three bytes even when they arrive split over
  // several blocks.
  auto done = read_file_blocks(path, UINT64_MAX, [&read](std::string_view block) {
    if (read.head.size() < 3) read.head.append(block.substr(0, 3 - read.head.size()));
    read.size += block.size();
  });
  // A read failure is returned as is, so check_mp3_file can turn it into false.
  if (!done) return fail(std::move(done.error()));
  return read;
}

bool check_mp3_file(const fs::path& path) {
  auto read = read_mp3(path);
  return read && read->valid();
}

Result<void> finalize_voice_checkpoint(const fs::path& pending, const fs::path& final_path) {
  struct stat st {};
  // stat first, so a missing final file is not an error; any existing entry is unlinked, and a
  // directory fails here. Between the unlink and the rename, nothing stands at the final path.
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
  // The index counts from 0, so the message names index + 1.
  return fail(std::move(written.error()).context(fill(kSaveCheckpointFailed, index + 1)));
}

Result<PreparedVoiceSegments> prepare_voice_segments(const fs::path& folder,
                                                     std::span<const bridge::VoiceSegment> segments) {
  PreparedVoiceSegments prepared;
  prepared.segment_paths.reserve(segments.size());
  for (uint64_t i = 0; i < segments.size(); ++i) {
    fs::path final_path = segment_final_path(folder, i);
    fs::path pending_path = segment_pending_path(folder, i);
    // A valid final file wins, and any pending file beside it is left untouched.
    if (check_mp3_file(final_path)) {
      ++prepared.cached_segments;
    } else if (check_pending_segment_file(pending_path)) {
      // A failed finalize ends the whole scan and returns only the error, dropping any work
      // already gathered.
      if (auto done = finalize_voice_checkpoint(pending_path, final_path); !done) return fail(std::move(done.error()));
      ++prepared.cached_segments;
    } else {
      prepared.pending_work.push_back(VoiceSegmentWork{std::string(trim_unicode(segments[i].text)), segments[i].voice,
                                                       final_path, pending_path, i});
    }
    // Every segment's final path is pushed, whatever its state, so segment_paths[i] always belongs
    // to request index i.
    prepared.segment_paths.push_back(std::move(final_path));
  }
  return prepared;
}

}  // namespace qv::voice
