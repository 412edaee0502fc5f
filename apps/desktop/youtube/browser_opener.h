#pragma once
// Opens an address in the creator's default browser: starts `xdg-open` with the address as its
// only argument (no shell, standard streams on the null device) and does not wait for it; a
// background thread reaps the child. Only a failure to start is an error, with the caller's text.
//
// Test builds: QUORVANE_TEST_URL_OPENER, read once, names an absolute program started in place of
// xdg-open in the same way (tests point it at a script that records the address).
#include <string_view>

#include "apps/desktop/core/error.h"

namespace qv::youtube {

Result<void> open_in_browser(std::string_view url, std::string_view failure_text);

}  // namespace qv::youtube
