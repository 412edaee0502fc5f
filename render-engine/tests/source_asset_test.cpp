/*
 * Checks validate_source_asset, validate_output_path and ffmpeg_path_arg against files written
 * into a TempDir. Header cases write each file's bytes under a chosen name and expect either a
 * kind or an exact error text. File-system cases cover symlinks, directories, empty files, missing
 * paths, embedded NUL bytes, non-UTF-8 names and ".." segments. Sparse files probe the size limit
 * at its exact boundary without using disk space.
 */
#include "render-engine/source_asset.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "render-engine/tests/fixtures.h"

using namespace std::string_literals;
namespace qv::render {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Builds a string from raw byte values, followed by `tail`, so bytes such as 0 or values above
// 0x7F need no escapes; e.g. bytes({0, 0, 0, 0x20}, "ftypM4A ") yields a 12-byte string.
std::string bytes(std::initializer_list<int> values, std::string tail = "") {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s + tail;
}

struct HeaderCase {
  const char* name;
  std::string content;
  const char* expected;  // "image", "audio", "video" or the failure text
};

// Writes each case under its own name and validates it; a row passes either by returning the named
// kind or by failing with exactly the expected text.
TEST(SourceAsset, HeaderTestsPerExtension) {
  const std::string png_sig = bytes({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A});
  // The content is checked against the extension, not identified by itself: the same RIFF bytes
  // pass as .wav but fail as .webp. The extension is matched case-insensitively and reported in
  // lower case, as in "other.JPG" giving ".jpg". A name that is only ".png", or whose extension is
  // not valid UTF-8, counts as having no extension, while "clip." reports an empty extension.
  const HeaderCase cases[] = {
      {"a.png", png_sig + "IHDR", "image"},
      {"short.png", png_sig.substr(0, 7), "source asset content does not match its .png extension"},
      {"photo.JPG", bytes({0xFF, 0xD8, 0xFF, 0xE0}), "image"},
      {"other.JPG", bytes({0xFF, 0xD8, 0x00}), "source asset content does not match its .jpg extension"},
      {"b.jpeg", bytes({0xFF, 0xD8, 0xFF}), "image"},
      {"c.webp", "RIFF\x10\x00\x00\x00WEBPVP8 "s, "image"},
      {"c2.webp", "RIFF\x10\x00\x00\x00WAVEfmt "s, "source asset content does not match its .webp extension"},
      {"d.wav", "RIFF\x10\x00\x00\x00WAVEfmt "s, "audio"},
      {"e.mp3", "ID3\x04", "audio"},
      {"f.mp3", bytes({0xFF, 0xFB, 0x90}), "audio"},
      {"g.mp3", bytes({0xFF, 0xD0, 0x90}), "source asset content does not match its .mp3 extension"},
      {"h.m4a", bytes({0, 0, 0, 0x20}, "ftypM4A "), "audio"},
      {"i.aac", bytes({0xFF, 0xF1}), "audio"},
      {"i0.aac", bytes({0xFF, 0xF0}), "audio"},
      {"i8.aac", bytes({0xFF, 0xF8}), "audio"},
      {"i9.aac", bytes({0xFF, 0xF9}), "audio"},
      {"i2.aac", bytes({0xFF, 0xF2}), "source asset content does not match its .aac extension"},
      {"j.flac", "fLaC\x00"s, "audio"},
      {"k.mp4", bytes({0, 0, 0, 0x18}, "ftypisom"), "video"},
      {"l.MOV", bytes({0, 0, 0, 0x14}, "ftypqt  "), "video"},
      {"m.mp4", "\x1A\x45\xDF\xA3matroska", "source asset content does not match its .mp4 extension"},
      {"clip.txt", "hello", "unsupported source asset extension: txt"},
      {"clip.", "hello", "unsupported source asset extension: "},
      {"noext", "hello", "source asset must have a supported file extension"},
      {".png", png_sig, "source asset must have a supported file extension"},
      {"bad.p\xFFg", png_sig, "source asset must have a supported file extension"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    // Tags any failure inside this iteration with the case's file name, since all rows share one
    // loop.
    SCOPED_TRACE(c.name);
    auto path = dir / c.name;
    testing::write_bytes(path, c.content);
    auto r = validate_source_asset(path);
    std::string what = c.expected;
    if (what == "image" || what == "audio" || what == "video") {
      ASSERT_TRUE(r) << r.error().text();
      AssetKind kind = what == "image" ? AssetKind::Image : what == "audio" ? AssetKind::Audio : AssetKind::Video;
      EXPECT_EQ(r->kind, kind);
      // size_bytes must equal the number of bytes written, so the reported size is the file's real
      // length.
      EXPECT_EQ(r->size_bytes, c.content.size());
      EXPECT_EQ(r->canonical_path, path);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), what);
    }
  }
}

TEST(SourceAsset, FileSystemCases) {
  TempDir dir;
  const std::string png = bytes({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A});
  testing::write_bytes(dir / "real.png", png);
  // The link points at a valid PNG, so refusing it shows that the link check runs before the
  // content is read.
  fs::create_symlink(dir / "real.png", dir / "link.png");
  // A directory with a valid extension still fails, so the file-type check does not depend on the
  // name.
  fs::create_directory(dir / "scene.png");
  testing::write_bytes(dir / "empty.png", "");

  auto link = validate_source_asset(dir / "link.png");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().text(), "source asset must not be a symbolic link");
  auto folder = validate_source_asset(dir / "scene.png");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text(), "source asset must be a regular file");
  auto empty = validate_source_asset(dir / "empty.png");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "source asset must not be empty");

  // A missing file names the path as given, with bytes that are not UTF-8 shown as U+FFFD.
  auto missing = validate_source_asset(dir / "gone\xFF.png");
  ASSERT_FALSE(missing);
  // The message is the path as given, with 0xFF replaced by the three UTF-8 bytes of U+FFFD,
  // followed by ": " and the system error text.
  EXPECT_EQ(missing.error().text(),
            "source asset does not exist: " + (dir.path() / "gone").string() + "\xEF\xBF\xBD.png: No such file or directory");

  // A NUL byte in the name is refused rather than reading the shorter path before it.
  auto nul = validate_source_asset(dir / std::string("real.png\0.png", 13));
  ASSERT_FALSE(nul);
  // The length of 23 keeps the leading NUL inside the expected text, so the error quotes the whole
  // name rather than its part before the NUL.
  EXPECT_EQ(nul.error().text(), "source asset does not exist: " + (dir.path() / "real.png").string() +
                                    std::string("\0.png: Invalid argument", 23));

  // A file name holding byte 0xFF is a fine source; its canonical path keeps the byte.
  testing::write_bytes(dir / "sc\xFF.png", png);
  // Unlike output names, which must be UTF-8, a source name with a 0xFF byte is accepted.
  auto odd = validate_source_asset(dir / "sc\xFF.png");
  ASSERT_TRUE(odd) << odd.error().text();
  EXPECT_EQ(odd->canonical_path, dir / "sc\xFF.png");

  // A relative path through ".." comes back canonical.
  fs::create_directory(dir / "sub");
  auto rel = validate_source_asset(dir / "sub" / ".." / "real.png");
  ASSERT_TRUE(rel);
  EXPECT_EQ(rel->canonical_path, dir / "real.png");
}

TEST(SourceAsset, SizeLimitIsInclusive) {
  TempDir dir;
  const std::string png = bytes({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A});
  // Tests exactly the limit and one byte above it, so the boundary is inclusive.
  for (uint64_t size : {kMaxSourceAssetBytes, kMaxSourceAssetBytes + 1}) {
    auto path = dir / ("big" + std::to_string(size) + ".png");
    testing::write_bytes(path, png);
    // Sparse: no real disk space is used.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
    auto r = validate_source_asset(path);
    if (size == kMaxSourceAssetBytes) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(r->size_bytes, size);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), "source asset exceeds the 512 MiB limit");
    }
  }
}

// Output names must end in .mp4 in any letter case and must not start with '-'. A bare relative
// name passes. A name that is only ".mp4" fails the extension rule, and the parent directory must
// already exist.
TEST(OutputPath, Cases) {
  TempDir dir;
  struct Case {
    fs::path path;
    std::string expected;  // "" passes
  };
  const Case cases[] = {
      {dir / "episode.MP4", ""},
      {dir / "episode.Mp4", ""},
      {"episode.mp4", ""},
      {dir / "-episode.mp4", "output file name must not begin with '-'"},
      {dir / "episode.mov", "output must use the .mp4 extension"},
      {dir / "episode", "output must use the .mp4 extension"},
      {dir / "episode.mp4x", "output must use the .mp4 extension"},
      {dir / ".mp4", "output must use the .mp4 extension"},
      {dir / "bad\xFF.mp4", "output must have a UTF-8 file name"},
      {dir / "missing" / "episode.mp4", "output directory does not exist: " + (dir.path() / "missing").string()},
      // A NUL byte would make the system write to a shorter name than the one checked.
      {dir / std::string("notes.txt\0.mp4", 14), "output must have a UTF-8 file name"},
      {dir / std::string("sub\0dir", 7) / "episode.mp4",
       "output directory does not exist: " + (dir.path() / std::string("sub\0dir", 7)).string()},
  };
  // An empty `expected` means the path must be accepted; otherwise it must fail with exactly that
  // text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto r = validate_output_path(c.path);
    if (c.expected.empty()) {
      EXPECT_TRUE(r) << r.error().text();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.expected);
    }
  }
}

// Absolute paths pass through unchanged, while relative ones are prefixed with the current
// directory. After that, names like "-y.mp4" or "pipe:1.mp4" begin with '/' and cannot be read by
// ffmpeg as an option or a protocol.
TEST(FfmpegPathArg, RelativeNamesBecomeAbsolute) {
  EXPECT_EQ(ffmpeg_path_arg("/a/b.mp4"), "/a/b.mp4");
  std::string made = ffmpeg_path_arg("-y.mp4");
  EXPECT_EQ(made.front(), '/');
  EXPECT_EQ(made, (fs::current_path() / "-y.mp4").string());
  EXPECT_EQ(ffmpeg_path_arg("pipe:1.mp4").front(), '/');
}

}  // namespace
}  // namespace qv::render
