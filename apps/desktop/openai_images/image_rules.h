#pragma once
// The rules that stand between a page's request for one paid OpenAI image and any traffic: the
// request checks, the prompt that is sent, and the output-path checks. Pure apart from the
// file-system queries of check_image_output_path, which changes nothing.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/bridge/args.h"
#include "apps/desktop/core/error.h"

namespace qv::images {

inline constexpr std::string_view kPromptLength = "Image prompt must contain between 1 and 32000 characters";
inline constexpr std::string_view kNegativePromptLength = "Negative prompt must not exceed 8000 characters";
inline constexpr std::string_view kCostAcknowledgement =
    "Explicit provider cost acknowledgement and a non-zero amount are required";
inline constexpr std::string_view kTransparentBackground =
    "gpt-image-2 does not support transparent background output";
inline constexpr std::string_view kOutputNotAbsolute = "Generated image output path must be absolute";
inline constexpr std::string_view kOutputExtension = "Generated image output must use the .png extension";
inline constexpr std::string_view kOutputNoParent = "Generated image output needs a parent directory";
inline constexpr std::string_view kOutputNoDirectory = "Generated image output directory does not exist";
inline constexpr std::string_view kOutputNotRegular = "Generated image output must be a regular file";
inline constexpr std::string_view kOutputExists =
    "Generated image output already exists; approve overwrite to replace it";

// Lengths are UTF-8 bytes; the first rule that fails gives the error.
Result<void> validate_image_request(const bridge::OpenAIImageGenerationRequest& request);
// The trimmed prompt, then "\n\nAvoid: " and the trimmed negative prompt when that is not empty.
std::string compose_image_prompt(const bridge::OpenAIImageGenerationRequest& request);
// The negative prompt as recorded: trimmed, or none when absent or blank.
std::optional<std::string> trimmed_negative_prompt(const bridge::OpenAIImageGenerationRequest& request);
// Absolute, ".png" in any ASCII case, an existing parent folder (a link to one counts), and at the
// target nothing, something unreadable, or a regular file that `overwrite` allows to replace.
Result<void> check_image_output_path(const std::filesystem::path& path, bool overwrite);

// The wire text and pixel size of a requested size.
std::string_view size_wire_text(OpenAIImageSize size);
struct PixelSize {
  uint32_t width = 0;
  uint32_t height = 0;
};
PixelSize size_pixels(OpenAIImageSize size);

}  // namespace qv::images
