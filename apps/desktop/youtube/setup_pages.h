#pragma once
// Google's setup pages for YouTube publishing, opened in the system browser.
#include <optional>
#include <string_view>

#include "apps/desktop/core/error.h"

namespace qv::youtube {

// The address of "enable-api", "create-client" or "guide" (exact, case-sensitive); none otherwise.
std::optional<std::string_view> setup_page_address(std::string_view page);
// Opens the page without waiting: "Unknown YouTube setup page" (nothing started) or "Could not
// open the system browser".
Result<void> open_youtube_setup_page(std::string_view page);

}  // namespace qv::youtube
