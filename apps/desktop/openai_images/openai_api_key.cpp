/*
 * Reads the OpenAI key on the blocking pool and checks its form; a failed job, an absent or
 * unreadable key and a malformed key each give a different page text.
 */
#include "apps/desktop/openai_images/openai_api_key.h"

#include "apps/desktop/core/runtime.h"
#include "apps/desktop/provider_credentials/openai_key.h"
#include "apps/desktop/provider_credentials/vault_access.h"

namespace qv::images {

Result<std::string> load_openai_api_key() {
  auto job = run_blocking([] { return credentials::read_openai_api_key_worker(); });
  if (!job) return fail("Credential access task failed");
  if (!*job) return fail("OpenAI API key is not configured");
  std::string key = std::move(**job);
  if (auto valid = credentials::validate_openai_api_key(key); !valid) {
    return fail(credentials::image_error_message(std::move(valid.error())));
  }
  return key;
}

}  // namespace qv::images
