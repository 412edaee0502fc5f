/*
 * Maps the three setup-page names to fixed Google addresses and opens the chosen one through
 * open_in_browser. Any other name is refused before a browser is launched.
 */
#include "apps/desktop/youtube/setup_pages.h"

#include "apps/desktop/youtube/browser_opener.h"

namespace qv::youtube {

std::optional<std::string_view> setup_page_address(std::string_view page) {
  if (page == "enable-api") return "https://console.cloud.google.com/apis/library/youtube.googleapis.com";
  if (page == "create-client") return "https://console.cloud.google.com/apis/credentials";
  if (page == "guide") return "https://developers.google.com/youtube/v3/guides/auth/installed-apps";
  return std::nullopt;
}

Result<void> open_youtube_setup_page(std::string_view page) {
  const auto address = setup_page_address(page);
  // An empty or differently cased name also ends here, so no browser process starts.
  if (!address) return fail("Unknown YouTube setup page");
  return open_in_browser(*address, "Could not open the system browser");
}

}  // namespace qv::youtube
