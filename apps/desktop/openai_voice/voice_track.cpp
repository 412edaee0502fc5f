/*
 * Builds the pending episode track from the segment files. assemble_voice_track copies a lone
 * segment. With several segments, it writes a concat list beside the pending track, has FFmpeg
 * re-encode the listed files into it, then narrows the file's mode. pending_voice_track_error
 * gives a failed read of the result a fixed message.
 */
#include "apps/desktop/openai_voice/voice_track.h"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "apps/desktop/core/files.h"
#include "apps/desktop/core/text.h"
#include "platform/process/process.h"

namespace qv::voice {
namespace fs = std::filesystem;

namespace {

// Created or truncated in place: the list is a scratch file that FFmpeg alone reads.
Result<void> write_list_file(const fs::path& path, std::string_view text) { return write_file_synced(path, text); }

}  // namespace

std::string concat_list_line(const fs::path& path) {
  const std::string text = utf8_lossy(path.native());
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (c == '\'') {
      escaped += "'\\''";
    } else {
      escaped += c;
    }
  }
  return "file '" + escaped + "'";
}

std::string concat_list(std::span<const fs::path> segment_paths) {
  std::string list;
  for (size_t i = 0; i < segment_paths.size(); ++i) {
    if (i > 0) list += '\n';
    list += concat_list_line(segment_paths[i]);
  }
  return list;
}

fs::path concat_list_path(const fs::path& pending_track) {
  fs::path list = pending_track;
  // Example: episode-voice.pending.mp3 gives episode-voice.pending.concat.txt.
  list.replace_extension("concat.txt");
  return list;
}

Result<void> assemble_voice_track(const fs::path& ffmpeg, std::span<const fs::path> segment_paths,
                                  const fs::path& pending_track) {
  // A single segment needs no join, so it is copied over any existing pending file and FFmpeg is
  // not run.
  if (segment_paths.size() == 1) {
    std::error_code ec;
    fs::copy_file(segment_paths[0], pending_track, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(Error(ec.message()).context(kTrackSaveFailed));
    return {};
  }
  const fs::path list = concat_list_path(pending_track);
  if (auto written = write_list_file(list, concat_list(segment_paths)); !written) {
    return fail(std::move(written.error()).context(kConcatWriteFailed));
  }
  process::SpawnSpec join;
  join.program = ffmpeg.native();
  // -safe 0 lets the list name absolute paths, and -y overwrites the pending file. The audio is
  // re-encoded with libmp3lame at 192k, not stream-copied.
  join.args = {"-hide_banner", "-loglevel", "error", "-y",         "-f",   "concat",
               "-safe",        "0",         "-i",    list.native(), "-c:a", "libmp3lame",
               "-b:a",         "192k",      pending_track.native()};
  join.out = process::Stream::null;
  join.err = process::Stream::pipe;
  auto started = process::spawn(join);
  if (!started) return fail(std::move(started.error()).context(kFfmpegStartFailed));
  // FFmpeg's messages are read so that it never blocks on a full pipe, and then dropped.
  if (const int err_fd = started->take_stderr(); err_fd >= 0) (void)process::read_pipe_tail(err_fd, 0);
  auto status = started->wait();
  if (!status) return fail(std::move(status.error()).context(kFfmpegStartFailed));
  ::unlink(list.c_str());
  // The list is removed before the exit status is checked, so it is gone whether the join
  // succeeded or failed.
  if (!status->success()) return fail(kFfmpegJoinFailed);
  (void)::chmod(pending_track.c_str(), kPrivateFileMode);  // FFmpeg made it with the usual mode
  return {};
}

Result<Mp3Read> pending_voice_track_error(Result<Mp3Read> read) {
  // Any read error becomes kPendingTrackUnreadable, which ensure_track shows on the page as it is.
  if (!read) return fail(kPendingTrackUnreadable);
  return read;
}

}  // namespace qv::voice
