// The one test seam of the cloud deployment, kept apart so the release check can compile it alone.
#include <cstdlib>
#include <optional>
#include <string>

namespace qv::runpod::detail {

std::optional<std::string> test_bundle_sha256() {
#ifdef QUORVANE_TEST_HOOKS
  const char* value = std::getenv("QUORVANE_TEST_WORKER_BUNDLE_SHA256");
  if (value == nullptr) return std::nullopt;
  const std::string text = value;
  if (text.size() != 64) return std::nullopt;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return std::nullopt;
  }
  return text;
#else
  return std::nullopt;
#endif
}

}  // namespace qv::runpod::detail
