/*
 * Builds and checks the parts of a local render request that decide its identity.
 * compute_source_fingerprint checks the project texts and scene count, serialises the request to
 * compact JSON, then feeds kVideoRangePolicy, that JSON and the bytes of every validated scene
 * image and of the optional soundtrack into one SHA-256 in that order, returning the hex digest.
 * The remaining helpers validate scene sources and reshape scene lists for the engine.
 */
#include "render-engine/request.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "apps/desktop/core/fill.h"
#include "apps/desktop/core/text.h"
#include "render-engine/stage_clock.h"

namespace qv::render {
namespace fs = std::filesystem;

namespace {
// A path that is not valid UTF-8 is rejected before anything is appended for it.
Result<void> append_path(std::string& out, const fs::path& path) {
  if (!is_valid_utf8(path.native())) return fail("path contains invalid UTF-8 characters");
  append_json_string(out, path.native());
  return {};
}
}  // namespace

// Id and title are counted in Unicode scalars after trimming, so a title of only spaces counts 0
// and fails; the description is counted untrimmed and may be empty.
Result<void> check_project_texts(const ProjectMeta& p) {
  size_t id = count_scalars(trim_unicode(p.project_id));
  if (id < 1 || id > 128) return fail("project id must contain between 1 and 128 characters");
  size_t title = count_scalars(trim_unicode(p.project_title));
  if (title < 1 || title > 200) return fail("project title must contain between 1 and 200 characters");
  if (count_scalars(p.description) > 5000) return fail("project description must not exceed 5000 characters");
  return {};
}

// Shape is [[scene objects],soundtrack path or null,"preset wire name",{project object}]; key
// order and layout are fixed, since any change alters every fingerprint. Paths appear as sent, not
// canonicalised.
Result<std::string> fingerprint_request_json(const ExportRequest& r) {
  std::string out = "[[";
  for (size_t i = 0; i < r.scenes.size(); ++i) {
    if (i) out.push_back(',');
    out += "{\"sourcePath\":";
    if (auto ok = append_path(out, r.scenes[i].source_path); !ok) return std::unexpected(ok.error());
    out += fill(",\"durationSeconds\":{},\"motion\":", r.scenes[i].duration_seconds);
    append_json_string(out, camera_motion_name(r.scenes[i].motion));
    out.push_back('}');
  }
  out += "],";
  if (r.audio_path) {
    if (auto ok = append_path(out, *r.audio_path); !ok) return std::unexpected(ok.error());
  } else {
    out += "null";
  }
  out.push_back(',');
  append_json_string(out, r.preset.wire_name);
  out += ",{\"projectId\":";
  append_json_string(out, r.project.project_id);
  out += ",\"projectTitle\":";
  append_json_string(out, r.project.project_title);
  out += ",\"description\":";
  append_json_string(out, r.project.description);
  out += "}]";
  return out;
}

// Reads in 64 KiB chunks until end of file, retrying reads interrupted by EINTR and closing the
// descriptor on both success and failure; only an open failure carries the path in its context.
Result<void> hash_file_into_sha256(Sha256& state, const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return fail(Error(std::strerror(errno)).context(fill("open source for fingerprint: {}", display_path(path))));
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::vector<uint8_t> buffer(64 * 1024);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return fail(std::strerror(e));
    }
    if (n == 0) break;
    state.update(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)));
  }
  ::close(fd);
  return {};
}

Result<std::string> compute_source_fingerprint(const ExportRequest& r) {
  StageTimer timer(Stage::fingerprint);
  if (auto ok = check_project_texts(r.project); !ok) return std::unexpected(ok.error());
  // The scene-count limits are checked after the project texts, matching the order the header
  // promises.
  if (r.scenes.empty() || r.scenes.size() > 100) return fail("a render requires between 1 and 100 scenes");
  auto json = fingerprint_request_json(r);
  if (!json) return std::unexpected(json.error());
  Sha256 sha;
  // The policy text is hashed first, so changing kVideoRangePolicy changes every fingerprint even
  // for identical sources.
  sha.update(std::string_view(kVideoRangePolicy));
  sha.update(*json);
  for (const auto& scene : r.scenes) {
    // Each scene must validate as an image; its canonical path's bytes are hashed, so the first
    // failing scene ends the whole fingerprint.
    auto asset = validate_source_asset(scene.source_path);
    if (!asset) return std::unexpected(asset.error());
    if (asset->kind != AssetKind::Image) return fail("every scene source must be a PNG, JPEG, or WebP image");
    if (auto ok = hash_file_into_sha256(sha, asset->canonical_path); !ok) return std::unexpected(ok.error());
  }
  if (r.audio_path) {
    auto asset = validate_source_asset(*r.audio_path);
    if (!asset) return std::unexpected(asset.error());
    if (asset->kind != AssetKind::Audio) return fail("soundtrack must be a WAV, MP3, M4A, AAC, or FLAC audio file");
    if (auto ok = hash_file_into_sha256(sha, asset->canonical_path); !ok) return std::unexpected(ok.error());
  }
  return sha.hex();
}

// Assets come back in scene order; the first invalid source fails the whole list.
Result<std::vector<ValidatedAsset>> validate_scene_sources(const std::vector<SceneInput>& scenes) {
  std::vector<ValidatedAsset> assets;
  assets.reserve(scenes.size());
  for (const auto& s : scenes) {
    auto a = validate_source_asset(s.source_path);
    if (!a) return std::unexpected(a.error());
    assets.push_back(std::move(*a));
  }
  return assets;
}

// Pairs by index and stops at the shorter list, so a mismatched length silently drops trailing
// scenes.
std::vector<SequenceScene> engine_scene_list(const std::vector<SceneInput>& scenes,
                                             const std::vector<ValidatedAsset>& assets) {
  std::vector<SequenceScene> out;
  size_t n = std::min(scenes.size(), assets.size());
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back({assets[i], scenes[i].duration_seconds, scenes[i].motion});
  return out;
}

std::vector<uint32_t> scene_duration_list(const std::vector<SceneInput>& scenes) {
  std::vector<uint32_t> out;
  out.reserve(scenes.size());
  for (const auto& s : scenes) out.push_back(s.duration_seconds);
  return out;
}

}  // namespace qv::render
