/*
 * Derives a receipt name from a SHA-256 over the video bytes, the channel, the metadata and the
 * thumbnail, and reads and writes the JSON receipts stored under that name. A receipt that is
 * missing, oversized or malformed reads as absent. A receipt is reused only when its id, link,
 * privacy and byte count match. Writing goes to a temporary file, which is flushed and renamed
 * over the target, and then the folder is flushed.
 */
#include "apps/desktop/youtube/receipts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <system_error>

#include "apps/desktop/core/files.h"
#include "apps/desktop/core/text.h"

namespace qv::youtube {
namespace {

constexpr size_t kFingerprintPiece = 1024 * 1024;

}  // namespace

std::string youtube_short_link(std::string_view video_id) { return "https://youtu.be/" + std::string(video_id); }

Result<void> fingerprint_file(Sha256& hash, const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("Could not fingerprint the upload source");
  // The 1 MiB buffer lives on the heap rather than the stack.
  std::unique_ptr<char[]> buffer(new char[kFingerprintPiece]);
  while (true) {
    const ssize_t n = ::read(fd, buffer.get(), kFingerprintPiece);
    // Interrupted reads are retried, and the descriptor is closed on every exit.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return fail("Could not fingerprint the upload source");
    }
    if (n == 0) break;
    hash.update(std::string_view(buffer.get(), static_cast<size_t>(n)));
  }
  ::close(fd);
  return {};
}

void fingerprint_text(Sha256& hash, std::string_view text) {
  std::array<uint8_t, 8> length{};
  const uint64_t n = text.size();
  // The length is written big-endian: a 5-byte text is preceded by 00 00 00 00 00 00 00 05.
  for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(n >> (56 - 8 * i));
  hash.update(std::span<const uint8_t>(length));
  hash.update(text);
}

Result<std::filesystem::path> upload_receipt_path(const std::filesystem::path& data_dir,
                                                  const bridge::YouTubeUploadRequest& request,
                                                  const TokenRecord& tokens) {
  Sha256 hash;
  if (auto r = fingerprint_file(hash, request.final_video_path); !r) return fail(std::move(r.error()));
  fingerprint_text(hash, tokens.channel_id);
  // The title is trimmed, so surrounding white space does not change the fingerprint; the
  // description and privacy are hashed as given.
  fingerprint_text(hash, trim_unicode(request.title));
  fingerprint_text(hash, request.description);
  fingerprint_text(hash, request.privacy);
  // The explicit length of 1 makes the "\x00" byte count even though it is NUL.
  hash.update(std::string_view(request.made_for_kids ? "\x01" : "\x00", 1));
  if (request.thumbnail_path) {
    // A fixed marker comes before the thumbnail bytes; a request without a thumbnail hashes
    // neither.
    hash.update(std::string_view("thumbnail"));
    if (auto r = fingerprint_file(hash, *request.thumbnail_path); !r) return fail(std::move(r.error()));
  }
  // The hex digest names the file, so the same inputs always give the same path.
  return data_dir / kReceiptFolder / (hash.hex() + ".json");
}

Result<void> write_upload_receipt(const std::filesystem::path& path, const bridge::YouTubeUploadResult& receipt) {
  const std::filesystem::path folder = path.parent_path();
  if (folder.empty() || !path.has_filename()) return fail("Upload receipt path is invalid");
  std::error_code ec;
  create_private_directories(folder, ec);
  if (ec) return fail("Could not create the upload receipt directory");
  auto uuid = random_uuid_v4();
  if (!uuid) return fail("Could not create the upload receipt");
  // A UUID in the temporary name keeps concurrent writers apart.
  const std::filesystem::path temp = folder / (".youtube-receipt-" + *uuid + ".tmp");
  auto text = bridge::YouTubeUploadResult::to_json(receipt);
  if (!text) return fail("Could not prepare the upload receipt");

  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return fail("Could not create the upload receipt");
  // Closes the descriptor and removes the temporary file before failing.
  const auto give_up = [&](const char* text) {
    ::close(fd);
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return fail(text);
  };
  if (!write_all(fd, *text).has_value() || ::fsync(fd) != 0) return give_up("Could not save the upload receipt");
  // The rename replaces the old receipt in one step; it is never deleted first.
  if (::rename(temp.c_str(), path.c_str()) != 0) return give_up("Could not commit the upload receipt");
  ::close(fd);
  // Flushing the folder makes the rename durable. If that flush fails, the new receipt is already
  // in place but failure is still reported.
  if (!fsync_directory(folder)) return fail("Could not commit the upload receipt");
  return {};
}

std::optional<bridge::YouTubeUploadResult> read_upload_receipt(const std::filesystem::path& path) {
  struct stat info{};
  // lstat does not follow a symbolic link, so a link is not a regular file here. The size is
  // checked up front and again by the capped read, in case the file grew in between.
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  if (!S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) > kMaxReceiptBytes) return std::nullopt;
  auto bytes = read_file_capped(path, kMaxReceiptBytes);
  if (!bytes || bytes->too_large) return std::nullopt;
  auto receipt = bridge::deserialize_youtube_upload_result(bytes->bytes);
  if (!receipt) return std::nullopt;
  return std::move(*receipt);
}

bool receipt_is_reusable(const bridge::YouTubeUploadResult& receipt, const bridge::YouTubeUploadRequest& request,
                         uint64_t video_bytes) {
  const std::string& id = receipt.video_id;
  // The id must be 1 to 64 characters, each from A-Z, a-z, 0-9, '-' or '_'.
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return receipt.youtube_url == youtube_short_link(id) && receipt.privacy == request.privacy &&
         receipt.bytes_uploaded == video_bytes;
}

// Passes a receipt through only when it is present and reusable.
std::optional<bridge::YouTubeUploadResult> find_reusable_receipt(std::optional<bridge::YouTubeUploadResult> receipt,
                                                                 const bridge::YouTubeUploadRequest& request,
                                                                 uint64_t video_bytes) {
  if (!receipt || !receipt_is_reusable(*receipt, request, video_bytes)) return std::nullopt;
  return receipt;
}

}  // namespace qv::youtube
