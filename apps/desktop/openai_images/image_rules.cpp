/*
 * Holds the checks a request must pass before any network work, and the text derived from the
 * request. The prompt's length is measured after trimming, the negative prompt's before. The
 * composed prompt and the recorded negative prompt both come from trimmed_negative_prompt, so they
 * agree. check_image_output_path only reads the file system.
 */
#include "apps/desktop/openai_images/image_rules.h"

#include <sys/stat.h>

#include "apps/desktop/core/text.h"
#include "apps/desktop/json/json.h"

namespace qv::images {

namespace {
constexpr size_t kMaxPromptBytes = 32'000;
constexpr size_t kMaxNegativePromptBytes = 8'000;
}  // namespace

Result<void> validate_image_request(const bridge::OpenAIImageGenerationRequest& request) {
  const std::string_view prompt = trim_unicode(request.prompt);
  // Measured after trimming, so a prompt of only spaces and a newline is refused as empty.
  if (prompt.empty() || prompt.size() > kMaxPromptBytes) return fail(std::string(kPromptLength));
  // Measured before trimming, so 8,001 bytes of spaces are refused even though they would trim to
  // nothing.
  if (request.negative_prompt && request.negative_prompt->size() > kMaxNegativePromptBytes) {
    return fail(std::string(kNegativePromptLength));
  }
  // Both the approval flag and a non-zero cap are required; missing either gives the same message.
  if (!request.spend_approved || request.authorized_maximum_cents == 0) return fail(std::string(kCostAcknowledgement));
  // Any request asking for a transparent background is refused.
  if (request.transparent_background) return fail(std::string(kTransparentBackground));
  return {};
}

std::optional<std::string> trimmed_negative_prompt(const bridge::OpenAIImageGenerationRequest& request) {
  if (!request.negative_prompt) return std::nullopt;
  const std::string_view trimmed = trim_unicode(*request.negative_prompt);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string compose_image_prompt(const bridge::OpenAIImageGenerationRequest& request) {
  std::string prompt(trim_unicode(request.prompt));
  if (auto negative = trimmed_negative_prompt(request)) {
    prompt += "\n\nAvoid: ";
    prompt += *negative;
  }
  return prompt;
}

Result<void> check_image_output_path(const std::filesystem::path& path, bool overwrite) {
  if (!path.is_absolute()) return fail(std::string(kOutputNotAbsolute));
  const std::string extension = path.extension().string();
  // Example: ".PnG" passes; ".jpeg" has five bytes, and "hero.png.tmp" has the extension ".tmp",
  // so both are refused.
  if (extension.size() != 4 || !is_valid_utf8(extension) || !ascii_iequals(std::string_view(extension).substr(1), "png")) {
    return fail(std::string(kOutputExtension));
  }
  const std::filesystem::path parent = path.parent_path();
  if (parent.empty() || parent == path) return fail(std::string(kOutputNoParent));
  std::error_code ec;
  // is_directory follows links, so a linked folder counts; an error counts as no folder.
  if (!std::filesystem::is_directory(parent, ec)) return fail(std::string(kOutputNoDirectory));
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};  // absent or unreadable: the target counts as absent
  // lstat does not follow links, so a link at the target is refused even when it points at a
  // regular file.
  if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) return fail(std::string(kOutputNotRegular));
  if (S_ISREG(st.st_mode) && !overwrite) return fail(std::string(kOutputExists));
  return {};
}

std::string_view size_wire_text(OpenAIImageSize size) { return json::wire_name(size); }

PixelSize size_pixels(OpenAIImageSize size) {
  switch (size) {
    case OpenAIImageSize::size1024x1024: return {1024, 1024};
    case OpenAIImageSize::size1536x1024: return {1536, 1024};
    case OpenAIImageSize::size1024x1536: return {1024, 1536};
  }
  // Reached only for a value outside the three enumerators, which falls back to 1024x1024.
  return {1024, 1024};
}

}  // namespace qv::images
