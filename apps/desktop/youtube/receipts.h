#pragma once
// Upload receipts: one small JSON file per published source in "youtube-upload-receipts", named by
// a SHA-256 fingerprint of the source, so that the same source is never published twice.
// Blocking file access.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/bridge/args.h"
#include "apps/desktop/bridge/replies.h"
#include "apps/desktop/core/crypto.h"
#include "apps/desktop/core/error.h"
#include "apps/desktop/records/youtube.h"

namespace qv::youtube {

inline constexpr std::string_view kReceiptFolder = "youtube-upload-receipts";
inline constexpr uint64_t kMaxReceiptBytes = 16384;

// "https://youtu.be/{id}".
std::string youtube_short_link(std::string_view video_id);

// Feeds the whole file into `hash` in 1 MiB pieces; "Could not fingerprint the upload source".
Result<void> fingerprint_file(Sha256& hash, const std::filesystem::path& path);
// The fingerprint's texts: each after its byte length (8 bytes, unsigned big-endian), so that
// neighbouring texts cannot trade characters and still give the same digest.
void fingerprint_text(Sha256& hash, std::string_view text);
// <data dir>/youtube-upload-receipts/<fingerprint>.json; hashes the video (and thumbnail).
Result<std::filesystem::path> upload_receipt_path(const std::filesystem::path& data_dir,
                                                  const bridge::YouTubeUploadRequest& request,
                                                  const TokenRecord& tokens);

// Writes the receipt whole: a fresh ".youtube-receipt-{uuid}.tmp" beside it, flushed, renamed over
// the receipt, then the folder flushed. The old receipt stays until the rename replaces it; a
// failed write removes its temporary file.
Result<void> write_upload_receipt(const std::filesystem::path& path, const bridge::YouTubeUploadResult& receipt);
// The receipt, or none when it is missing, not a regular file, above 16,384 bytes or unreadable.
std::optional<bridge::YouTubeUploadResult> read_upload_receipt(const std::filesystem::path& path);
// A receipt answers a request when its id is a YouTube id, its link is that id's short link and its
// privacy and size match.
bool receipt_is_reusable(const bridge::YouTubeUploadResult& receipt, const bridge::YouTubeUploadRequest& request,
                         uint64_t video_bytes);
std::optional<bridge::YouTubeUploadResult> find_reusable_receipt(std::optional<bridge::YouTubeUploadResult> receipt,
                                                                 const bridge::YouTubeUploadRequest& request,
                                                                 uint64_t video_bytes);

}  // namespace qv::youtube
