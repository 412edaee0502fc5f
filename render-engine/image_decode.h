#pragma once
// The check that a still image really decodes, made before any render reads it: a file can carry
// an image signature over a broken body, and FFmpeg must never be left to loop on one.
#include <chrono>
#include <filesystem>
#include <vector>

#include "apps/desktop/core/error.h"
#include "render-engine/source_asset.h"

namespace qv::render {

// One image decodes in well under a second; a decode still running after this is broken.
inline constexpr std::chrono::seconds kImageDecodeTimeLimit{30};

// Decodes the first frame of `image` with FFmpeg (killed at the time limit). The error names the
// file: "source image cannot be decoded: {path}".
Result<void> check_image_decodes(const std::filesystem::path& ffmpeg, const std::filesystem::path& image,
                                 std::chrono::milliseconds time_limit = kImageDecodeTimeLimit);

// The check above for each distinct image among `assets`: the images are shared out in order
// among at most one FFmpeg per core, running side by side, and each FFmpeg decodes its share in
// one run (one by one when that run does not prove every image). An image whose check already passed in this process for the same FFmpeg and the same
// file (inode, size, modification and change times) is not decoded again. The error is the one
// of the first broken image in order.
Result<void> check_images_decode(const std::filesystem::path& ffmpeg, const std::vector<ValidatedAsset>& assets);

}  // namespace qv::render
