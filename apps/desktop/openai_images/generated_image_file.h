#pragma once
// The checked PNG of a generated image and its write: a sibling ".quorvane-{uuid}.png.tmp" that
// takes the target's name in one rename, so a failure leaves any earlier image as it was.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "apps/desktop/core/error.h"

namespace qv::images {

inline constexpr std::string_view kNotPng = "OpenAI image response was not a PNG";
inline constexpr std::string_view kPngZeroDimension = "OpenAI image response had invalid PNG dimensions";

struct PngSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// The signature, an IHDR chunk at byte 12, and a width and height other than 0 (big-endian at
// bytes 16 and 20). The chunk length is not checked.
Result<PngSize> check_png_image(std::string_view bytes);

// Runs the output-path rules again, writes the temporary file (flushed), then renames it over the
// target. Failures: "Could not write generated image" (no temporary remains), "Could not
// replace existing generated image" (an earlier image could not be replaced; it stays), "Could
// not finalize generated image" (no earlier image; nothing stays).
Result<void> write_generated_image(const std::filesystem::path& path, std::string_view bytes, bool overwrite);

// The lock of the one call at work on an output: ".{file name}.lock" beside it.
std::filesystem::path image_lock_path(const std::filesystem::path& output);
// ".quorvane-{uuid}.png.tmp": the temporary of one image write, which holds an flock on it while
// it exists.
bool is_generated_image_temporary(std::string_view name);

}  // namespace qv::images
