#include "render-engine/publish.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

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

#ifdef QUORVANE_TEST_HOOKS
namespace {
PublishStepHook g_step_hook = nullptr;
}
void set_publish_step_hook(PublishStepHook hook) { g_step_hook = hook; }
#define QV_PUBLISH_STEP(n) \
  do {                     \
    if (g_step_hook) g_step_hook(n); \
  } while (0)
#else
#define QV_PUBLISH_STEP(n) \
  do {                     \
  } while (0)
#endif

Result<void> publish_render_outputs(const fs::path& pv, const fs::path& pm, const fs::path& v, const fs::path& m) {
  // The new bytes reach the disk before any name points at them.
  if (auto ok = fsync_path(pv); !ok) return fail(std::move(ok.error()).context("publish validated video"));
  if (auto ok = fsync_path(pm); !ok) return fail(std::move(ok.error()).context("publish validated export metadata"));
  const fs::path folder = v.parent_path().empty() ? fs::path(".") : v.parent_path();
  QV_PUBLISH_STEP(1);

  Staged video_backup;
  if (exists_followed(v)) {
    auto bv = sibling_temp_path(v, "backup");
    if (!bv) return std::unexpected(bv.error());
    auto staged = stage(v, *bv);
    if (!staged) return fail(std::move(staged.error()).context("stage previous video for replacement"));
    video_backup = *staged;
  }
  QV_PUBLISH_STEP(2);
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
  QV_PUBLISH_STEP(3);
  // The metadata leaves its name before the video changes: whenever a crash stops this, the
  // metadata beside the video is either absent (a fresh render follows) or describes that video.
  if (metadata_backup.backup && !metadata_backup.moved_aside && ::unlink(m.c_str()) != 0) {
    int e = errno;
    drop_untouched(v, video_backup);
    drop_untouched(m, metadata_backup);
    return fail(Error(os_text(e)).context("stage previous metadata for replacement"));
  }
  (void)fsync_directory(folder);
  QV_PUBLISH_STEP(4);
  if (::rename(pv.c_str(), v.c_str()) != 0) {
    int e = errno;
    drop_untouched(v, video_backup);
    restore_staged_file(m, metadata_backup.backup);
    return fail(Error(os_text(e)).context("publish validated video"));
  }
  QV_PUBLISH_STEP(5);
  if (::rename(pm.c_str(), m.c_str()) != 0) {
    int e = errno;
    if (video_backup.backup) {
      roll_back(v, video_backup);
    } else {
      ::unlink(v.c_str());
    }
    restore_staged_file(m, metadata_backup.backup);
    return fail(Error(os_text(e)).context("publish validated export metadata"));
  }
  QV_PUBLISH_STEP(6);
  (void)fsync_directory(folder);
  remove_quietly(video_backup.backup);
  remove_quietly(metadata_backup.backup);
  return {};
}

namespace {

// The in-process renders' own temporaries, which a concurrent render of the same name must keep.
std::mutex g_active_mutex;
std::set<fs::path> g_active_temporaries;

bool is_uuid_text(std::string_view t) {
  if (t.size() != 36) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// True when `name` is "<prefix><uuid><suffix>".
bool temporary_form(std::string_view name, std::string_view prefix, std::string_view suffix) {
  if (name.size() != prefix.size() + 36 + suffix.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  return is_uuid_text(name.substr(prefix.size(), 36));
}

}  // namespace

ActiveTemporary::ActiveTemporary(std::vector<fs::path> paths) : paths_(std::move(paths)) {
  std::lock_guard lock(g_active_mutex);
  for (const auto& p : paths_) g_active_temporaries.insert(p);
}

ActiveTemporary::~ActiveTemporary() {
  std::lock_guard lock(g_active_mutex);
  for (const auto& p : paths_) g_active_temporaries.erase(p);
}

void remove_stale_render_temporaries(const fs::path& output) {
  NameParts parts = split_file_name(output.filename().native());
  if (parts.stem.empty() || !parts.extension) return;
  const std::string& stem = parts.stem;
  const std::string ext = "." + *parts.extension;
  const std::string metadata_name = stem + ".export.json";
  const fs::path folder = output.parent_path().empty() ? fs::path(".") : output.parent_path();
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  std::vector<fs::path> stale;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().native();
    bool ours = temporary_form(name, stem + ".partial-", ext) ||
                temporary_form(name, stem + ".partial-", ".export.json") ||
                temporary_form(name, stem + ".backup-", ext) || temporary_form(name, metadata_name + ".backup-", "");
    if (!ours) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    stale.push_back(it->path());
  }
  std::lock_guard lock(g_active_mutex);
  for (const auto& p : stale)
    if (!g_active_temporaries.contains(p)) ::unlink(p.c_str());
}

}  // namespace qv::render
