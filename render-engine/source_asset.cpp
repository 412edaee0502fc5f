/*
 * Checks files and paths before FFmpeg sees them. validate_source_asset runs one fixed sequence:
 * it refuses a NUL byte, uses lstat so a link is seen as a link, requires a non-empty regular file
 * within the size cap, looks up the lowercased extension in kFormats, compares the first bytes
 * read from the file with that format's signature, and only then resolves the canonical path it
 * returns. validate_output_path and check_path_argument check paths that will be written or passed
 * on. The remaining helpers read file heads and turn paths into message text or FFmpeg arguments.
 */
#include "render-engine/source_asset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "apps/desktop/core/fill.h"
#include "apps/desktop/core/text.h"

namespace qv::render {
namespace fs = std::filesystem;
namespace {

// The system's message for an errno value.
std::string os_text(int err) { return std::strerror(err); }

struct Format {
  std::string_view ext;
  AssetKind kind;
};
// Extension to kind; lookups use the lowercased extension, so "PNG" matches "png".
constexpr std::array<Format, 11> kFormats{{{"png", AssetKind::Image},
                                           {"jpg", AssetKind::Image},
                                           {"jpeg", AssetKind::Image},
                                           {"webp", AssetKind::Image},
                                           {"wav", AssetKind::Audio},
                                           {"mp3", AssetKind::Audio},
                                           {"m4a", AssetKind::Audio},
                                           {"aac", AssetKind::Audio},
                                           {"flac", AssetKind::Audio},
                                           {"mp4", AssetKind::Video},
                                           {"mov", AssetKind::Video}}};

// Checks the length first, so a short read yields false instead of comparing past the `n` bytes
// read.
bool tag_at(const unsigned char* b, size_t n, size_t off, std::string_view tag) {
  return n >= off + tag.size() && std::memcmp(b + off, tag.data(), tag.size()) == 0;
}

// `n` is the number of bytes actually read, which can be below 16, and each branch checks it
// before looking. m4a, mp4 and mov share one test: "ftyp" at offset 4.
bool header_matches(std::string_view ext, const unsigned char* b, size_t n) {
  if (ext == "png") {
    static const unsigned char sig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    return n >= 8 && std::memcmp(b, sig, 8) == 0;
  }
  if (ext == "jpg" || ext == "jpeg") return n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
  if (ext == "webp") return n >= 12 && tag_at(b, n, 0, "RIFF") && tag_at(b, n, 8, "WEBP");
  if (ext == "wav") return n >= 12 && tag_at(b, n, 0, "RIFF") && tag_at(b, n, 8, "WAVE");
  if (ext == "mp3") return (n >= 3 && tag_at(b, n, 0, "ID3")) || (n >= 2 && b[0] == 0xFF && b[1] >= 0xE0);
  if (ext == "m4a" || ext == "mp4" || ext == "mov") return n >= 8 && tag_at(b, n, 4, "ftyp");
  if (ext == "aac") return n >= 2 && b[0] == 0xFF && (b[1] & 0xF6) == 0xF0;
  if (ext == "flac") return n >= 4 && tag_at(b, n, 0, "fLaC");
  return false;
}

}  // namespace

// realpath with a null buffer allocates the result, which is copied into a path and freed. It
// fails when any part of the path is missing.
Result<fs::path> canonical_path(const fs::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return fail(os_text(errno));
  fs::path out(resolved);
  ::free(resolved);
  return out;
}

// read may return fewer bytes than asked, so it loops. EINTR is retried, end of file before the
// span is full fails, and the descriptor is closed on every path.
Result<void> read_file_head(const fs::path& path, std::span<unsigned char> head) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_text(errno));
  size_t got = 0;
  while (got < head.size()) {
    ssize_t n = ::read(fd, head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno is saved before close, which could change it; EIO only fills the slot when read
      // returned 0.
      int e = n < 0 ? errno : EIO;
      ::close(fd);
      return fail(n < 0 ? os_text(e) : std::string("failed to fill whole buffer"));
    }
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return {};
}

std::string display_path(const fs::path& path) { return utf8_lossy(path.native()); }

// A relative path is made absolute. If that fails, "./" is prefixed so the argument still cannot
// start with "-".
std::string ffmpeg_path_arg(const fs::path& path) {
  if (path.is_absolute()) return path.native();
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (!ec && abs.is_absolute()) return abs.native();
  return (fs::path(".") / path).native();
}

// "." and ".hidden" give none because the only dot leads; "a.tar.gz" gives "gz".
std::optional<std::string> file_extension(std::string_view name) {
  if (name.empty() || name == "..") return std::nullopt;
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

Result<ValidatedAsset> validate_source_asset(const fs::path& path) {
  // A NUL byte would make every system call see a shorter path than the one checked here.
  if (path.native().find('\0') != std::string::npos)
    return fail(Error(os_text(EINVAL)).context(fill("source asset does not exist: {}", display_path(path))));
  // lstat, not stat, so that a symbolic link is refused below instead of being checked as its
  // target.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return fail(Error(os_text(errno)).context(fill("source asset does not exist: {}", display_path(path))));
  if (S_ISLNK(st.st_mode)) return fail("source asset must not be a symbolic link");
  if (!S_ISREG(st.st_mode)) return fail("source asset must be a regular file");
  uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size == 0) return fail("source asset must not be empty");
  // The header is read only after these checks, so an empty file is refused before any open.
  if (size > kMaxSourceAssetBytes) return fail("source asset exceeds the 512 MiB limit");

  auto ext = file_extension(path.filename().native());
  // The extension must be UTF-8 because it is echoed into the error message below.
  if (!ext || !is_valid_utf8(*ext)) return fail("source asset must have a supported file extension");
  std::string lower = ascii_lower(*ext);
  const Format* format = nullptr;
  // At most one entry can match, because the table has no repeated extension.
  for (const auto& f : kFormats)
    if (f.ext == lower) format = &f;
  if (!format) return fail(fill("unsupported source asset extension: {}", lower));

  unsigned char header[16] = {};
  ssize_t got = -1;
  {
    // O_NOFOLLOW: a link swapped in after the check above is refused, not followed.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
      return fail(Error(os_text(errno)).context(fill("read source asset header: {}", display_path(path))));
    // A single read of at most 16 bytes. `got` is passed on as the count, so a file that has since
    // become empty fails the signature test.
    do {
      got = ::read(fd, header, sizeof header);
    } while (got < 0 && errno == EINTR);
    // Saved before close, which may overwrite errno.
    int read_errno = errno;
    ::close(fd);
    if (got < 0)
      return fail(Error(os_text(read_errno)).context(fill("read source asset header: {}", display_path(path))));
  }
  if (!header_matches(lower, header, static_cast<size_t>(got)))
    return fail(fill("source asset content does not match its .{} extension", lower));

  // Resolved last, so the returned path is absolute and is the one later steps open.
  auto resolved = canonical_path(path);
  if (!resolved) return fail(std::move(resolved.error()).context(fill("canonicalize source asset: {}", display_path(path))));
  return ValidatedAsset{std::move(*resolved), size, format->kind};
}

Result<void> check_path_argument(const fs::path& path, std::string_view label) {
  if (path.native().find('\0') != std::string::npos) return fail(fill("{} must not contain a NUL byte", label));
  if (path.native().size() > kMaxPathBytes)
    return fail(fill("{} must not be longer than {} bytes", label, kMaxPathBytes));
  return {};
}

// Only the final component must be UTF-8. A leading "-" is refused, and the extension must be
// exactly three letters equal to "mp4" in any case.
Result<void> validate_output_path(const fs::path& path) {
  fs::path name = path.filename();
  const std::string& n = name.native();
  if (n.empty() || n == "." || n == ".." || !is_valid_utf8(n) || n.find('\0') != std::string::npos)
    return fail("output must have a UTF-8 file name");
  if (n[0] == '-') return fail("output file name must not begin with '-'");
  auto ext = file_extension(n);
  if (!ext || ext->size() != 3 || !ascii_iequals(*ext, "mp4")) return fail("output must use the .mp4 extension");
  fs::path parent = path.parent_path();
  // A bare file name means the current directory, which is not checked.
  if (parent.empty()) return {};
  struct stat st {};
  // stat follows links, so a parent that is a link to a directory is accepted.
  if (parent.native().find('\0') != std::string::npos || ::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return fail(fill("output directory does not exist: {}", display_path(parent)));
  return {};
}

}  // namespace qv::render
