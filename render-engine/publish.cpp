#include "render-engine/publish.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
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

#ifdef QUORVANE_TEST_HOOKS
// Test seams: QUORVANE_TEST_NO_HARD_LINKS makes every hard link fail as a FAT drive refuses it
// (EPERM); QUORVANE_TEST_PUBLISH_PAUSE stops the process (SIGSTOP) at every publishing step until
// it is continued, so a test can copy the folder as a crash at that step would leave it.
int hard_link(const fs::path& from, const fs::path& to) {
  if (std::getenv("QUORVANE_TEST_NO_HARD_LINKS") != nullptr) {
    errno = EPERM;
    return -1;
  }
  return ::link(from.c_str(), to.c_str());
}
void pause_for_tests() {
  if (std::getenv("QUORVANE_TEST_PUBLISH_PAUSE") != nullptr) ::raise(SIGSTOP);
}
#else
int hard_link(const fs::path& from, const fs::path& to) { return ::link(from.c_str(), to.c_str()); }
#endif

// How the previous video was kept while the new one goes in.
struct Staged {
  std::optional<fs::path> backup;
  bool moved_aside = false;  // true only when a hard link was impossible and the file was renamed
};

// Keeps `target` recoverable under `backup`: a hard link leaves the final name in place; where the
// file system has no hard links the file is moved aside instead.
Result<Staged> stage(const fs::path& target, const fs::path& backup) {
  if (hard_link(target, backup) == 0) return Staged{backup, false};
  int e = errno;
  if (e != EPERM && e != ENOTSUP && e != EOPNOTSUPP && e != EMLINK && e != EXDEV) return fail(os_text(e));
  if (::rename(target.c_str(), backup.c_str()) != 0) return fail(os_text(errno));
  return Staged{backup, true};
}

// Drops a staging whose final file was never replaced: a moved-aside file goes back, a hard link is
// simply removed.
void drop_untouched(const fs::path& final_path, const Staged& staged) {
  if (!staged.backup) return;
  if (staged.moved_aside) {
    restore_staged_file(final_path, staged.backup);
  } else {
    ::unlink(staged.backup->c_str());
  }
}

Result<fs::path> sibling_name(const fs::path& path, std::string_view label, std::string_view uuid) {
  NameParts parts = split_file_name(path.filename().native());
  if (parts.stem.empty() || !is_valid_utf8(parts.stem)) return fail("render output must have a UTF-8 file stem");
  if (!parts.extension || !is_valid_utf8(*parts.extension)) return fail("render output must have an extension");
  return path.parent_path() / fill("{}.{}-{}.{}", parts.stem, label, uuid, *parts.extension);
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
  auto uuid = random_uuid_v4();
  if (!uuid) return std::unexpected(uuid.error());
  return sibling_name(path, label, *uuid);
}

void restore_staged_file(const fs::path& final_path, const std::optional<fs::path>& backup) {
  if (backup) (void)::rename(backup->c_str(), final_path.c_str());
}

#ifdef QUORVANE_TEST_HOOKS
namespace {
PublishStepHook g_step_hook = nullptr;
}
void set_publish_step_hook(PublishStepHook hook) { g_step_hook = hook; }
#define QV_PUBLISH_STEP(n)           \
  do {                               \
    pause_for_tests();               \
    if (g_step_hook) g_step_hook(n); \
  } while (0)
#else
#define QV_PUBLISH_STEP(n) \
  do {                     \
  } while (0)
#endif

// Crash safety: the previous metadata leaves its name first, then the previous video is staged;
// both backups carry one uuid, so whatever a crash leaves tells a later run (see
// recover_interrupted_renders) which backups belong together and whether the video beside them is
// still the one they were taken from. The new video goes in before the new metadata, so metadata
// under the final name always describes the video beside it.
Result<void> publish_render_outputs(const fs::path& pv, const fs::path& pm, const fs::path& v, const fs::path& m) {
  // The new bytes reach the disk before any name points at them.
  if (auto ok = fsync_path(pv); !ok) return fail(std::move(ok.error()).context("publish validated video"));
  if (auto ok = fsync_path(pm); !ok) return fail(std::move(ok.error()).context("publish validated export metadata"));
  const fs::path folder = v.parent_path().empty() ? fs::path(".") : v.parent_path();
  QV_PUBLISH_STEP(1);

  const bool had_video = exists_followed(v);
  const bool had_metadata = exists_followed(m);
  std::optional<fs::path> bv;
  std::optional<fs::path> bm;
  if (had_video) {
    auto uuid = random_uuid_v4();
    if (!uuid) return std::unexpected(uuid.error());
    auto name = sibling_name(v, "backup", *uuid);
    if (!name) return std::unexpected(name.error());
    bv = std::move(*name);
    if (had_metadata) {
      const std::string metadata_name = m.filename().native();
      if (!is_valid_utf8(metadata_name)) return fail("metadata path must have a UTF-8 file name");
      bm = m.parent_path() / fill("{}.backup-{}", metadata_name, *uuid);
    }
  }
  std::vector<fs::path> backups;
  for (const auto& b : {bv, bm})
    if (b) backups.push_back(*b);
  ActiveTemporary own_backups(std::move(backups));

  if (bm && ::rename(m.c_str(), bm->c_str()) != 0)
    return fail(Error(os_text(errno)).context("stage previous metadata for replacement"));
  // Metadata without a video describes nothing that is kept: it goes before a video takes the name.
  if (had_metadata && !bm && ::unlink(m.c_str()) != 0 && errno != ENOENT)
    return fail(Error(os_text(errno)).context("stage previous metadata for replacement"));
  QV_PUBLISH_STEP(2);
  Staged video_backup;
  if (bv) {
    auto staged = stage(v, *bv);
    if (!staged) {
      restore_staged_file(m, bm);
      return fail(std::move(staged.error()).context("stage previous video for replacement"));
    }
    video_backup = *staged;
  }
  (void)fsync_directory(folder);
  QV_PUBLISH_STEP(3);
  if (::rename(pv.c_str(), v.c_str()) != 0) {
    int e = errno;
    drop_untouched(v, video_backup);
    restore_staged_file(m, bm);
    return fail(Error(os_text(e)).context("publish validated video"));
  }
  QV_PUBLISH_STEP(4);
  if (::rename(pm.c_str(), m.c_str()) != 0) {
    int e = errno;
    if (video_backup.backup) {
      restore_staged_file(v, video_backup.backup);
    } else {
      ::unlink(v.c_str());
    }
    restore_staged_file(m, bm);
    return fail(Error(os_text(e)).context("publish validated export metadata"));
  }
  QV_PUBLISH_STEP(5);
  (void)fsync_directory(folder);
  remove_quietly(bv);
  QV_PUBLISH_STEP(6);
  remove_quietly(bm);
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

// The uuid of `name` when it is "<prefix><uuid><suffix>".
std::optional<std::string> temporary_uuid(std::string_view name, std::string_view prefix, std::string_view suffix) {
  if (name.size() != prefix.size() + 36 + suffix.size()) return std::nullopt;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return std::nullopt;
  std::string_view uuid = name.substr(prefix.size(), 36);
  if (!is_uuid_text(uuid)) return std::nullopt;
  return std::string(uuid);
}

bool kind_is(const fs::path& p, FileKind kind) {
  auto k = file_kind(p);
  return k && *k == kind;
}

bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa {}, sb {};
  return ::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// What one interrupted publish left: its video backup, its metadata backup, or both.
struct Leftover {
  std::optional<fs::path> video;
  std::optional<fs::path> metadata;
};

// Settles one interrupted publish. The publish moved the metadata aside before it staged the video,
// so a video backup alone means there was no metadata to keep, and a metadata backup alone means
// the video had not been staged yet: the video beside it is still the one it describes. The
// renames run in an order that leaves such a state again wherever this is itself cut off.
// `other_video_backups`: a video backup of another uuid is there (an older build's backups carry
// one uuid each, so a metadata backup alone may then be one a newer video replaced).
void settle(const Leftover& left, const fs::path& video, const fs::path& metadata, bool other_video_backups) {
  if (left.video) {
    if (kind_is(video, FileKind::missing)) {
      // The previous video was moved aside and never replaced: it goes back, with its metadata.
      if (left.metadata) {
        restore_staged_file(metadata, left.metadata);
      } else if (kind_is(metadata, FileKind::regular)) {
        ::unlink(metadata.c_str());  // not beside this video when it was moved aside
      }
      restore_staged_file(video, left.video);
      return;
    }
    // A hard-linked backup of the video still in place: its metadata goes back beside it.
    if (left.metadata && kind_is(metadata, FileKind::missing) && same_file(video, *left.video))
      restore_staged_file(metadata, left.metadata);
    remove_quietly(left.metadata);
    remove_quietly(left.video);
    return;
  }
  if (kind_is(metadata, FileKind::missing) && !other_video_backups) {
    restore_staged_file(metadata, left.metadata);
  } else {
    remove_quietly(left.metadata);
  }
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

void recover_interrupted_renders(const fs::path& output) {
  NameParts parts = split_file_name(output.filename().native());
  if (parts.stem.empty() || !parts.extension) return;
  const std::string& stem = parts.stem;
  const std::string ext = "." + *parts.extension;
  const fs::path metadata = with_extension(output, "export.json");
  const std::string metadata_name = metadata.filename().native();
  const fs::path folder = output.parent_path().empty() ? fs::path(".") : output.parent_path();
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  std::map<std::string, Leftover> leftovers;  // by uuid
  std::vector<fs::path> partials;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().native();
    auto video_backup = temporary_uuid(name, stem + ".backup-", ext);
    auto metadata_backup = temporary_uuid(name, metadata_name + ".backup-", "");
    bool partial = temporary_uuid(name, stem + ".partial-", ext) ||
                   temporary_uuid(name, stem + ".partial-", ".export.json");
    if (!video_backup && !metadata_backup && !partial) continue;
    if (!kind_is(it->path(), FileKind::regular)) continue;
    if (video_backup) leftovers[*video_backup].video = it->path();
    if (metadata_backup) leftovers[*metadata_backup].metadata = it->path();
    if (partial) partials.push_back(it->path());
  }
  std::lock_guard lock(g_active_mutex);
  auto active = [](const std::optional<fs::path>& p) { return p && g_active_temporaries.contains(*p); };
  std::erase_if(leftovers,
                [&](const auto& entry) { return active(entry.second.video) || active(entry.second.metadata); });
  for (const auto& [uuid, left] : leftovers) {
    bool other_video_backups = std::ranges::any_of(
        leftovers, [&](const auto& entry) { return entry.first != uuid && entry.second.video.has_value(); });
    settle(left, output, metadata, other_video_backups);
  }
  for (const auto& p : partials)
    if (!g_active_temporaries.contains(p)) ::unlink(p.c_str());
}

}  // namespace qv::render
