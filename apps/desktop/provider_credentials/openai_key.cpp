/*
 * Checks the form of an OpenAI API key, and passes an image failure's outermost message through
 * only when it names a known subject.
 */
#include "apps/desktop/provider_credentials/openai_key.h"

#include <array>

#include "apps/desktop/core/text.h"

namespace qv::credentials {
namespace {
constexpr std::string_view kSecretKeyPrefix = "sk-";
constexpr size_t kMinimumKeyBytes = 20;
}  // namespace

Result<void> validate_openai_api_key(std::string_view key) {
  const std::string_view trimmed = trim_unicode(key);
  // The length counts bytes of the trimmed key, so white space around it never helps reach 20.
  if (trimmed.size() < kMinimumKeyBytes || !trimmed.starts_with(kSecretKeyPrefix)) {
    return fail(std::string(kOpenAiKeyFormatInvalid));
  }
  for (size_t pos = 0; pos < trimmed.size();) {
    // pos is changed only by decode_utf8_at, so that call must move it past each character for the
    // loop to end; any white space inside the key fails.
    if (is_unicode_white_space(decode_utf8_at(trimmed, pos))) return fail(std::string(kOpenAiKeyFormatInvalid));
  }
  return {};
}

std::string image_error_message(Error error) {
  static constexpr std::array<std::string_view, 7> kSubjects = {
      "HTTP status", "prompt", "cost acknowledgement", "output", "API key", "safety limit", "PNG"};
  const std::string& outermost = error.outermost();
  for (std::string_view subject : kSubjects) {
    if (outermost.find(subject) != std::string::npos) return outermost;
  }
  return "OpenAI image generation failed. Check the provider connection and try again.";
}

}  // namespace qv::credentials
