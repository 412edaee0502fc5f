/*
 * Turns Google's expires_in into an absolute expiry in Unix seconds.
 */
#include "apps/desktop/youtube/google_answers.h"

#include <algorithm>
#include <limits>

namespace qv::youtube {

int64_t token_expiry(const Clock& clock, int64_t expires_in) {
  const int64_t now =
      std::chrono::floor<std::chrono::seconds>(clock.now().time_since_epoch()).count();
  const int64_t lifetime = std::max(expires_in, kShortestTokenLifetime);
  // The sum saturates instead of overflowing. For example, expires_in 0 at now 1000 is raised to
  // 60 and gives 1060.
  if (now > 0 && lifetime > std::numeric_limits<int64_t>::max() - now) return std::numeric_limits<int64_t>::max();
  return now + lifetime;
}

}  // namespace qv::youtube
