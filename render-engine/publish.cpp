#include "render-engine/publish.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "apps/desktop/core/crypto.h"
#include "apps/desktop/core/files.h"
#include "apps/desktop/core/fill.h"
#include "apps/desktop/core/text.h"

namespace qv::render {
namespace fs = std::filesystem;

namespace {

std::string os_text(int err) { return std::strerror(err); }

bool exists_followed(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

void remove_quietly(const std::optional<fs::path>& p) {
  if (p) ::unlink(p->c_str());
}

// How a previous final file was kept while the new one goes in.
struct Staged {
  std::optional<fs::path> backup;
  bool moved_aside = false;  // true only when a hard link was impossible and the file was renamed
};

// Keeps `target` recoverable under `backup`: a hard link leaves the final name in place; where the
// file system has no hard links the file is moved aside instead.
Result<Staged> stage(const fs::path& target, const fs::path& backup) {
  if (::link(target.c_str(), backup.c_str()) == 0) return Staged{backup, false};
  int e = errno;
  if (e != EPERM && e != ENOTSUP && e != EOPNOTSUPP && e != EMLINK && e != EXDEV) return fail(os_text(e));
  if (::rename(target.c_str(), backup.c_str()) != 0) return fail(os_text(errno));
  return Staged{backup, true};
}

// Undoes a staging after the final name may have been replaced: the backup goes back over it.
void roll_back(const fs::path& final_path, const Staged& staged) { restore_staged_file(final_path, staged.backup); }

// Drops a staging whose final file was never touched (a hard link is simply removed).
void drop_untouched(const fs::path& final_path, const Staged& staged) {
  if (!staged.backup) return;
  if (staged.moved_aside) {
    restore_staged_file(final_path, staged.backup);
  } else {
    ::unlink(staged.backup->c_str());
  }
}

}  // namespace

NameParts split_file_name(const std::string& name) {
  size_t dot = name.rfind('.');
  if (name.empty() || name == ".." || dot == std::string::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

fs::path with_extension(const fs::path& path, std::string_view extension) {
  NameParts parts = split_file_name(path.filename().native());
  return path.parent_path() / (parts.stem + "." + std::string(extension));
}

Result<void> check_output_target(const fs::path& path, bool overwrite) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (S_ISLNK(st.st_mode)) return fail("output must not be a symbolic link");
  if (S_ISDIR(st.st_mode)) return fail("output target must be a regular file");
  if (!overwrite) return fail("output already exists; set overwrite to true to replace it");
  return {};
}

Result<fs::path> sibling_temp_path(const fs::path& path, std::string_view label) {
  NameParts parts = split_file_name(path.filename().native());
  if (parts.stem.empty() || !is_valid_utf8(parts.stem)) return fail("render output must have a UTF-8 file stem");
  if (!parts.extension || !is_valid_utf8(*parts.extension)) return fail("render output must have an extension");
  auto uuid = random_uuid_v4();
  if (!uuid) return std::unexpected(uuid.error());
  return path.parent_path() / fill("{}.{}-{}.{}", parts.stem, label, *uuid, *parts.extension);
}

void restore_staged_file(const fs::path& final_path, const std::optional<fs::path>& backup) {
  if (backup) (void)::rename(backup->c_str(), final_path.c_str());
}

Result<void> publish_render_outputs(const fs::path& pv, const fs::path& pm, const fs::path& v, const fs::path& m) {
  // The new bytes reach the disk before any name points at them.
  if (auto ok = fsync_path(pv); !ok) return fail(std::move(ok.error()).context("publish validated video"));
  if (auto ok = fsync_path(pm); !ok) return fail(std::move(ok.error()).context("publish validated export metadata"));

  Staged video_backup;
  if (exists_followed(v)) {
    auto bv = sibling_temp_path(v, "backup");
    if (!bv) return std::unexpected(bv.error());
    auto staged = stage(v, *bv);
    if (!staged) return fail(std::move(staged.error()).context("stage previous video for replacement"));
    video_backup = *staged;
  }
  Staged metadata_backup;
  if (exists_followed(m)) {
    const std::string name = m.filename().native();
    if (!is_valid_utf8(name)) {
      drop_untouched(v, video_backup);
      return fail("metadata path must have a UTF-8 file name");
    }
    auto uuid = random_uuid_v4();
    if (!uuid) {
      drop_untouched(v, video_backup);
      return std::unexpected(uuid.error());
    }
    auto staged = stage(m, m.parent_path() / fill("{}.backup-{}", name, *uuid));
    if (!staged) {
      drop_untouched(v, video_backup);
      return fail(std::move(staged.error()).context("stage previous metadata for replacement"));
    }
    metadata_backup = *staged;
  }
  if (::rename(pv.c_str(), v.c_str()) != 0) {
    int e = errno;
    drop_untouched(v, video_backup);
    drop_untouched(m, metadata_backup);
    return fail(Error(os_text(e)).context("publish validated video"));
  }
  if (::rename(pm.c_str(), m.c_str()) != 0) {
    int e = errno;
    if (video_backup.backup) {
      roll_back(v, video_backup);
    } else {
      ::unlink(v.c_str());
    }
    drop_untouched(m, metadata_backup);
    return fail(Error(os_text(e)).context("publish validated export metadata"));
  }
  fs::path folder = v.parent_path().empty() ? fs::path(".") : v.parent_path();
  (void)fsync_directory(folder);
  remove_quietly(video_backup.backup);
  remove_quietly(metadata_backup.backup);
  return {};
}

}  // namespace qv::render
