/*
 * Runs the local checks of an upload request in a fixed order and returns the text of the first
 * one that fails. The request is checked for title and description lengths counted in Unicode
 * scalars and for the privacy value. The video file is then checked by lstat, extension, size
 * bounds and the box type in its first 12 bytes. The thumbnail is checked by lstat and then read
 * with a size cap, so its limit applies both to the reported size and to the bytes read. Both use
 * lstat, so a symbolic link is refused rather than followed.
 */
#include "apps/desktop/youtube/upload_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "apps/desktop/core/files.h"
#include "apps/desktop/core/text.h"

namespace qv::youtube {
namespace {

// Reads exactly `n` bytes from the start of the file; none on any failure.
std::optional<std::string> read_head(const std::filesystem::path& path, size_t n) {
  // O_CLOEXEC keeps the descriptor from passing into a child process started while it is open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string head(n, '\0');
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, head.data() + got, n - got);
    // An interrupted read is retried; end of file or any other error ends the loop, and the short
    // count then gives none.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  if (got != n) return std::nullopt;
  return head;
}

}  // namespace

bool has_mp4_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  // A dot at index 0, as in ".mp4", marks a hidden name with no extension; "clip.MP4" yields
  // "MP4", which the case-insensitive compare accepts.
  if (dot == std::string::npos || dot == 0) return false;
  return ascii_iequals(std::string_view(name).substr(dot + 1), "mp4");
}

Result<uint64_t> validate_youtube_upload_request(const bridge::YouTubeUploadRequest& request) {
  // The title is trimmed before counting, so a title of only whitespace counts 0 and fails, while
  // the description is counted as it stands.
  const size_t title = count_scalars(trim_unicode(request.title));
  if (title == 0 || title > kMaxTitleCharacters) return fail("YouTube title must contain 1 to 100 characters");
  if (count_scalars(request.description) > kMaxDescriptionCharacters)
    return fail("YouTube description cannot exceed 5,000 characters");
  if (request.privacy != "private" && request.privacy != "unlisted")
    return fail("Automatic publishing is limited to private or unlisted videos");
  struct stat info{};
  // A path holding a NUL byte would name a shorter path to the system: it names no file here.
  if (request.final_video_path.native().find('\0') != std::string::npos ||
      ::lstat(request.final_video_path.c_str(), &info) != 0)
    return fail("The finished video no longer exists on this computer");
  // Because lstat does not follow links, a link to a regular MP4 shows here as S_ISLNK and is
  // refused.
  if (S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode)) return fail("The finished video must be a regular local file");
  if (!has_mp4_extension(request.final_video_path)) return fail("YouTube upload requires the finished MP4 file");
  const auto size = static_cast<uint64_t>(info.st_size);
  // The minimum of 12 bytes lets the 12-byte head read below succeed; the maximum is 2^38 bytes
  // (256 GiB).
  if (size < kMinVideoBytes || size > kMaxVideoBytes) return fail("The finished MP4 has an invalid file size");
  const auto head = read_head(request.final_video_path, 12);
  if (!head) return fail("Could not read the finished MP4");
  // In an MP4, bytes 4 to 7 hold the type of the first box; the four size bytes before them are
  // not checked.
  if (head->substr(4, 4) != "ftyp") return fail("The finished file is not a valid MP4 container");
  return size;
}

Result<std::string> read_upload_thumbnail(const std::filesystem::path& path) {
  struct stat info{};
  if (path.native().find('\0') != std::string::npos || ::lstat(path.c_str(), &info) != 0) return fail("The generated thumbnail no longer exists on this computer");
  // The size from lstat is a first test; read_file_capped below applies the same limit to the
  // bytes actually read and reports too_large when they pass it.
  if (S_ISLNK(info.st_mode) || S_ISDIR(info.st_mode) || static_cast<uint64_t>(info.st_size) > kMaxThumbnailBytes)
    return fail("YouTube thumbnail must be a regular PNG file no larger than 2 MB");
  auto bytes = read_file_capped(path, kMaxThumbnailBytes);
  if (!bytes) return fail("Could not read the generated thumbnail");
  if (bytes->too_large) return fail("YouTube thumbnail must be a regular PNG file no larger than 2 MB");
  static constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
  // A file shorter than the eight signature bytes cannot match and is refused here.
  if (!bytes->bytes.starts_with(kPngSignature)) return fail("YouTube thumbnail must be a valid PNG file");
  return std::move(bytes->bytes);
}

}  // namespace qv::youtube
