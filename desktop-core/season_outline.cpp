#include "desktop-core/season_outline.h"

#include <sys/stat.h>

#include <climits>
#include <cerrno>
#include <optional>
#include <string_view>

#include "apps/desktop/core/files.h"
#include "apps/desktop/core/fill.h"
#include "apps/desktop/core/text.h"

namespace qv::library {

namespace {

constexpr std::string_view kInspectFailed = "Could not inspect season outline: {}";
constexpr std::string_view kNotRegular = "Season outline must be a regular text file";
constexpr std::string_view kBadSize = "Season outline must contain between 1 byte and 1 MB";
constexpr std::string_view kBadExtension = "Choose a .txt, .md, or .markdown season outline";
constexpr std::string_view kNotUtf8 = "Season outline must be UTF-8 text: {}";

// The text after the final component's last full stop; none without a full stop or when the
// only full stop opens the name (".md" has none).
std::optional<std::string> extension_of(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  if (name.empty() || name == "..") return std::nullopt;
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace

Result<std::string> read_season_outline(const std::filesystem::path& path) {
  // A NUL would end the path early, so the file inspected and read would not be the one named.
  if (path.native().find('\0') != std::string::npos) return fail(fill(kInspectFailed, errno_text(EINVAL)));
  // Longer than the system takes: refused before any work.
  if (path.native().size() >= PATH_MAX) return fail(fill(kInspectFailed, errno_text(ENAMETOOLONG)));
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(fill(kInspectFailed, errno_text(errno)));
  if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) return fail(std::string(kNotRegular));
  if (st.st_size <= 0 || static_cast<uint64_t>(st.st_size) > kSeasonOutlineMaxBytes)
    return fail(std::string(kBadSize));

  const auto extension = extension_of(path);
  if (!extension || !is_valid_utf8(*extension)) return fail(std::string(kBadExtension));
  const std::string lower = ascii_lower(*extension);
  if (lower != "txt" && lower != "md" && lower != "markdown") return fail(std::string(kBadExtension));

  // The read is capped too: a file that grew after the size check is refused, not read whole.
  auto read = read_file_capped(path, kSeasonOutlineMaxBytes);
  if (!read) return fail(fill(kNotUtf8, read.error().outermost()));
  if (read->too_large) return fail(std::string(kBadSize));
  if (!is_valid_utf8(read->bytes)) return fail(fill(kNotUtf8, "the content is not valid UTF-8"));
  return std::move(read->bytes);
}

}  // namespace qv::library
