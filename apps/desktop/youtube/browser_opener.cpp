#include "apps/desktop/youtube/browser_opener.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "platform/process/process.h"

namespace qv::youtube {
namespace {

std::string opener_program() {
#ifdef QUORVANE_TEST_HOOKS
  static const std::optional<std::string> seam = []() -> std::optional<std::string> {
    const char* path = std::getenv("QUORVANE_TEST_URL_OPENER");
    if (path == nullptr || path[0] == '\0') return std::nullopt;
    return std::string(path);
  }();
  if (seam) return *seam;
#endif
  return "xdg-open";
}

}  // namespace

Result<void> open_in_browser(std::string_view url, std::string_view failure_text) {
  const std::string program = opener_program();
#ifdef QUORVANE_TEST_HOOKS
  // The seam names a program by absolute path only; anything else fails as a missing opener would.
  if (program != "xdg-open" && (program.empty() || program.front() != '/')) return fail(std::string(failure_text));
#endif
  process::SpawnSpec spec;
  spec.program = program;
  spec.args = {std::string(url)};
  auto child = process::spawn(spec);
  if (!child) return fail(std::string(failure_text));
  // What the browser does is not followed; the reaper only keeps the child from lingering.
  std::thread([child = std::move(*child)]() mutable { (void)child.wait(); }).detach();
  return {};
}

}  // namespace qv::youtube
