/*
 * Checks an economy image request field by field and stops at the first failure, so the page gets
 * one message. It turns an error into page text, keeps the outermost message only when it names a
 * known subject, tells an image's format from its first bytes, and converts a dollar cost into
 * whole cents. None of the functions keeps state.
 */
#include "apps/desktop/runware_media/runware_rules.h"

#include <cmath>

#include "apps/desktop/core/text.h"

namespace qv::runware {

namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Not blank, at most `max_bytes`, every byte a letter, a digit or one of `extra`.
bool is_path_safe_key(std::string_view text, size_t max_bytes, std::string_view extra) {
  // Blankness is judged on the trimmed text, but the length limit counts the raw bytes.
  if (trim_unicode(text).empty() || text.size() > max_bytes) return false;
  for (char c : text) {
    if (!is_ascii_alnum(c) && extra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

Result<void> validate_runware_request(const bridge::RunwareImageRequest& request) {
  if (!is_path_safe_key(request.episode_id, 128, "-")) return fail("Episode id is not valid");
  if (!is_path_safe_key(request.asset_name, 80, "_-")) return fail("Asset name is not valid");
  if (!is_path_safe_key(request.source_revision, 128, "-")) return fail("Asset source revision is not valid");
  // The lower bound counts bytes of the trimmed prompt and the upper bound counts bytes of the raw
  // one. So eleven letters padded with spaces fail, and 31,990 letters plus 11 spaces (32,001
  // bytes) fail too.
  if (trim_unicode(request.prompt).size() < 12 || request.prompt.size() > 32'000) {
    return fail("Image prompt must contain between 12 and 32000 characters");
  }
  const bool supported = (request.width == 1024 && request.height == 1024) ||
                         (request.width == 1344 && request.height == 768) ||
                         (request.width == 768 && request.height == 1344);
  if (!supported) return fail("Economy image dimensions are not supported");
  // Two cents is also what cost_in_cents charges when the task answer has no usable cost.
  if (request.remaining_budget_cents < 2) return fail("The remaining episode budget is too low for this image");
  return {};
}

std::string runware_error_message(Error error) {
  const std::string& message = error.outermost();
  for (std::string_view subject : {"budget", "prompt", "dimensions", "Episode id", "Asset name", "HTTP status",
                                   "declined", "already exists"}) {
    // A case-sensitive substring test on the outermost message only: "http status 500" does not
    // match "HTTP status".
    if (message.find(subject) != std::string::npos) return message;
  }
  return std::string(kGenericFailure);
}

Result<std::string_view> sniff_runware_image(std::string_view bytes) {
  if (bytes.size() >= 8 && bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "png";
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xFF\xD8\xFF") return "jpg";
  if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") return "webp";
  return fail(std::string(kUnsupportedFormat));
}

uint32_t cost_in_cents(const json::Value* cost) {
  if (cost == nullptr || !cost->is_number()) return 2;
  const double cents = std::ceil(cost->number_as_float() * 100.0);
  // Written as !(cents > 0.0) so that NaN, zero and negatives all give 0. For example, -0.5 gives
  // ceil(-50) = -50, hence 0.
  if (!(cents > 0.0)) return 0;
  // 42949672.95 × 100 reaches 4294967295 and is held there; 42949672.94 stays one below.
  if (cents >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(cents);
}

}  // namespace qv::runware
