/*
 * Checks the core helpers in turn: error chains and QV_TRY, placeholder filling, UTF-8 validation,
 * lossy decoding and trimming, strict base64, SHA-256 and UUIDs, RFC 3339 round trips, HTTP reason
 * phrases, file writes and their permissions, and the data folder. Every test that touches the
 * disk works in its own fresh_dir, so one test never sees another's files. Tests that change the
 * umask or XDG_DATA_HOME put them back before they finish, so the tests after them run under the
 * usual settings.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "apps/desktop/core/app_paths.h"
#include "apps/desktop/core/base64.h"
#include "apps/desktop/core/crypto.h"
#include "apps/desktop/core/error.h"
#include "apps/desktop/core/files.h"
#include "apps/desktop/core/fill.h"
#include "apps/desktop/core/http_status.h"
#include "apps/desktop/core/text.h"
#include "apps/desktop/core/time.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// The process id in the name keeps test runs that overlap apart. remove_all runs first so
// leftovers from an earlier run with the same id are gone, and entry counts such as the single
// file in the atomic test start from an empty folder.
fs::path fresh_dir(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / ("qv-core-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Zero counts as not positive, so it fails like any negative value.
Result<int> parse_positive(int v) {
  if (v <= 0) return fail("value must be positive");
  return v;
}

Result<int> doubled(int v) {
  // On failure QV_TRY returns early with the inner error wrapped in the given context; on success
  // it binds the value to x.
  QV_TRY(x, parse_positive(v), "read the scene count");
  return x * 2;
}

TEST(ErrorTest, ChainShowsOutermostFirst) {
  Error e("disk full");
  // context returns the error itself, so calls can be chained, and each later call becomes the new
  // outermost part of the text.
  e.context("write receipt").context("save cloud job");
  EXPECT_EQ(e.text(), "save cloud job: write receipt: disk full");
  EXPECT_EQ(e.outermost(), "save cloud job");
  // 4 passes parse_positive and is doubled to 8; -1 fails, and the message below shows the added
  // context placed first.
  EXPECT_EQ(doubled(4).value(), 8);
  EXPECT_EQ(doubled(-1).error().text(), "read the scene count: value must be positive");
}

TEST(FillTest, FillsPlaceholdersInOrder) {
  // Each `{}` takes the next argument from left to right, whatever its type.
  EXPECT_EQ(fill("invalid args `{}` for command `{}`: {}", "project", "save_project", "missing"),
            "invalid args `project` for command `save_project`: missing");
  EXPECT_EQ(fill("{} of {}", 3, 4u), "3 of 4");
  // Only an empty `{}` is a placeholder, so `{x}` stays as written; with one argument and two
  // placeholders, the second `{}` is left in the text.
  EXPECT_EQ(fill("braces {x} stay, extra {} {}", "a"), "braces {x} stay, extra a {}");
}

TEST(TextTest, Utf8ValidationAndLossyDisplay) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  // Each case gives the input bytes, whether strict validation accepts them, and the expected
  // lossy text; valid input comes back unchanged.
  const Case cases[] = {
      {"plain", true, "plain"},
      {"caf\xc3\xa9", true, "caf\xc3\xa9"},
      {"\xf0\x9f\x8e\xac", true, "\xf0\x9f\x8e\xac"},
      {"a\xff" "b", false, "a\xef\xbf\xbd" "b"},
      {"cut \xe2\x82", false, "cut \xef\xbf\xbd"},          // a cut sequence is one replacement
      {"\xed\xa0\x80", false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate halves are invalid
      {"\xc0\xaf", false, "\xef\xbf\xbd\xef\xbf\xbd"},      // overlong
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << c.bytes;
  }
  // One ASCII byte, one two-byte sequence and one four-byte sequence make 3 scalars, but 4 UTF-16
  // units, because the four-byte scalar needs a surrogate pair.
  EXPECT_EQ(count_scalars("a\xc3\xa9\xf0\x9f\x8e\xac"), 3u);
  EXPECT_EQ(count_utf16_units("a\xc3\xa9\xf0\x9f\x8e\xac"), 4u);
}

TEST(TextTest, TrimsEveryUnicodeWhiteSpace) {
  const char32_t white[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
                            0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F,
                            0x3000};
  // The assert ties the list to the 25 White_Space code points, so an entry that goes missing
  // stops the build.
  static_assert(sizeof white / sizeof white[0] == 25);
  for (char32_t c : white) {
    std::string s;
    // Each code point is encoded before and after "key", and both copies must be trimmed away.
    append_utf8(s, c);
    s += "key";
    append_utf8(s, c);
    EXPECT_EQ(trim_unicode(s), "key") << static_cast<uint32_t>(c);
  }
  // Not White_Space: zero-width space, byte-order mark, next to a kept "é".
  EXPECT_EQ(trim_unicode("\xe2\x80\x8bx\xef\xbb\xbf"), "\xe2\x80\x8bx\xef\xbb\xbf");
  EXPECT_EQ(trim_unicode(" \xc3\xa9 "), "\xc3\xa9");
  // Input made only of white space trims to the empty string.
  EXPECT_EQ(trim_unicode("  "), "");
  EXPECT_TRUE(ascii_iequals("Content-Type", "content-TYPE"));
  // Only A to Z are folded, so two different non-ASCII byte sequences never compare equal.
  EXPECT_FALSE(ascii_iequals("\xc3\xa9", "\xc3\x89"));
}

TEST(Base64Test, EncodesAndDecodesStrictly) {
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
  // Two input bytes fill 16 of 18 bits, giving three characters plus one '='.
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  // The bool chooses whether the URL alphabet output gets its '=' padding.
  EXPECT_EQ(base64url_encode("\xfb\xff", false), "-_8");
  EXPECT_EQ(base64url_encode("\xfb\xff", true), "-_8=");
  EXPECT_EQ(base64_decode("Zm8=").value(), "fo");
  EXPECT_EQ(base64url_decode("-_8").value(), "\xfb\xff");
  // The URL decoder accepts the same text with or without padding.
  EXPECT_EQ(base64url_decode("-_8=").value(), "\xfb\xff");
  // The standard decoder refuses missing padding, too much padding, padding in the middle, spaces,
  // URL alphabet characters, and last characters whose leftover bits are not zero.
  const char* refused_std[] = {"Zm8", "Zm8==", "Zm=8", "Zm9v YmFy", "-_8=", "Zm9=", "Z===", "Zg=", "="};
  for (const char* t : refused_std) EXPECT_FALSE(base64_decode(t).has_value()) << t;
  // The URL decoder refuses standard alphabet characters, too much padding, a lone character,
  // non-zero leftover bits and spaces.
  const char* refused_url[] = {"+/8", "Zm8==", "Z", "Zm9", "-_8==", "Zm 8"};
  for (const char* t : refused_url) EXPECT_FALSE(base64url_decode(t).has_value()) << t;
}

TEST(CryptoTest, Sha256KnownVectorsAndUuid) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Feeding "a" and then "bc" must give the same digest as hashing "abc" in one call, so the state
  // carries over between update calls.
  Sha256 streaming;
  streaming.update(std::string_view("a"));
  streaming.update(std::string_view("bc"));
  EXPECT_EQ(streaming.hex(), sha256_hex("abc"));
  const auto dir = fresh_dir("sha");
  std::ofstream(dir / "f") << std::string(200000, 'x');
  // The file's digest must match the digest of the same 200000 bytes hashed in memory.
  EXPECT_EQ(sha256_file_hex((dir / "f").string()).value(), sha256_hex(std::string(200000, 'x')));
  const std::string id = random_uuid_v4().value();
  // 36 characters are 32 hex digits plus four hyphens; position 14 holds the version digit and
  // position 19 holds the variant digit, which must be one of 8, 9, a or b.
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
  EXPECT_NE(id, random_uuid_v4().value());
}

TEST(TimeTest, Rfc3339Forms) {
  using namespace std::chrono;
  const SystemTime base{seconds(1'765'933'323)};  // 2025-12-17T01:02:03Z
  struct Case {
    nanoseconds frac;
    const char* text;
  };
  // Each fraction is written with the fewest of 3, 6 or 9 digits that hold it exactly: 120 ms
  // keeps ".120", while 100 ns needs nine digits.
  const Case cases[] = {
      {nanoseconds(0), "2025-12-17T01:02:03+00:00"},
      {milliseconds(123), "2025-12-17T01:02:03.123+00:00"},
      {milliseconds(120), "2025-12-17T01:02:03.120+00:00"},
      {microseconds(123456), "2025-12-17T01:02:03.123456+00:00"},
      {nanoseconds(123456789), "2025-12-17T01:02:03.123456789+00:00"},
      {nanoseconds(100), "2025-12-17T01:02:03.000000100+00:00"},
  };
  for (const auto& c : cases) {
    const SystemTime t = base + duration_cast<SystemTime::duration>(c.frac);
    EXPECT_EQ(rfc3339_utc(t), c.text);
    // Parsing the formatted text must give back the exact same time point.
    EXPECT_EQ(parse_rfc3339(c.text), t) << c.text;
  }
  // An offset of +01:00 subtracts one hour, so this local time equals base.
  EXPECT_EQ(parse_rfc3339("2025-12-17T02:02:03+01:00"), base);
  EXPECT_EQ(parse_rfc3339("2025-12-17T01:02:03Z"), base);
  // The seconds and the offset are missing, so the text is refused.
  EXPECT_FALSE(parse_rfc3339("2025-12-17 01:02"));
  // A day that its month does not have is refused rather than moved into the next month.
  EXPECT_FALSE(parse_rfc3339("2025-02-30T01:02:03Z"));
  // A time stamp without an offset is refused.
  EXPECT_FALSE(parse_rfc3339("2025-12-17T01:02:03"));
}

TEST(HttpStatusTest, ReasonPhrases) {
  EXPECT_EQ(http_status_text(429), "429 Too Many Requests");
  EXPECT_EQ(http_status_text(503), "503 Service Unavailable");
  EXPECT_EQ(http_status_text(200), "200 OK");
  // A code with no known phrase still gets its number, followed by a fixed placeholder text.
  EXPECT_EQ(http_status_text(799), "799 <unknown status code>");
}

TEST(FilesTest, AtomicWriteReplacesAndLeavesNoTemporary) {
  const auto dir = fresh_dir("atomic");
  const auto target = dir / "receipt.json";
  ASSERT_TRUE(write_file_atomic(target, "first"));
  ASSERT_TRUE(write_file_atomic(target, "second"));
  EXPECT_EQ(read_file(target).value(), "second");
  // The second write replaced the first, and exactly one entry in the folder shows that no
  // temporary file was left.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

  // A target that cannot be replaced (a non-empty folder) fails and leaves no temporary behind,
  // and the folder's content is untouched.
  fs::create_directories(dir / "busy" / "inner");
  // Renaming onto a non-empty folder fails, so the write reports the rename step.
  const auto failed = write_file_atomic(dir / "busy", "x");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().text().find("could not rename"), std::string::npos);
  // The two entries are receipt.json and busy, so the failed write left no temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
  EXPECT_TRUE(fs::is_directory(dir / "busy" / "inner"));
}

TEST(FilesTest, SyncedWriteTruncatesInPlaceAndNamesTheFailure) {
  const auto dir = fresh_dir("synced");
  ASSERT_TRUE(write_file_synced(dir / "marker", "a longer first text"));
  // The shorter second text leaves no tail of the longer first one, so the file was truncated.
  ASSERT_TRUE(write_file_synced(dir / "marker", "short"));
  EXPECT_EQ(read_file(dir / "marker").value(), "short");
  const auto failed = write_file_synced(dir / "missing" / "marker", "x");
  ASSERT_FALSE(failed);
  // The error for a missing parent folder is the plain errno text with no context added.
  EXPECT_EQ(failed.error().text(), errno_text(ENOENT));
}

TEST(FilesTest, CreateNewRenameNoReplaceAndKinds) {
  const auto dir = fresh_dir("kinds");
  ASSERT_TRUE(write_file_new(dir / "a", "1"));
  // write_file_new refuses a name that exists, and the content below shows the first file is
  // untouched.
  EXPECT_FALSE(write_file_new(dir / "a", "2"));
  EXPECT_EQ(read_file(dir / "a").value(), "1");
  ASSERT_TRUE(write_file_new(dir / "b", "2"));
  // rename_no_replace fails when the target exists and leaves both files as they were; it succeeds
  // onto a free name.
  EXPECT_FALSE(rename_no_replace(dir / "b", dir / "a"));
  EXPECT_EQ(read_file(dir / "a").value(), "1");
  ASSERT_TRUE(rename_no_replace(dir / "b", dir / "c"));
  fs::create_symlink(dir / "a", dir / "link");
  EXPECT_EQ(file_kind(dir / "a").value(), FileKind::regular);
  // file_kind reports the link itself, not its target, and a missing path is a normal value rather
  // than an error.
  EXPECT_EQ(file_kind(dir / "link").value(), FileKind::symlink);
  EXPECT_EQ(file_kind(dir).value(), FileKind::directory);
  EXPECT_EQ(file_kind(dir / "none").value(), FileKind::missing);
}

TEST(FilesTest, CappedReadStopsAtLimitPlusOne) {
  const auto dir = fresh_dir("capped");
  std::ofstream(dir / "f") << std::string(1000, 'a');
  // A cap equal to the file size reads all 1000 bytes without the flag; a cap of 999 reads limit
  // plus one, 1000 bytes, and sets too_large.
  auto exact = read_file_capped(dir / "f", 1000).value();
  EXPECT_FALSE(exact.too_large);
  EXPECT_EQ(exact.bytes.size(), 1000u);
  auto over = read_file_capped(dir / "f", 999).value();
  EXPECT_TRUE(over.too_large);
  EXPECT_EQ(over.bytes.size(), 1000u);
  EXPECT_FALSE(read_file_capped(dir / "missing", 10));
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  // lstat reports a link's own mode; the 07777 mask keeps the permission, setuid, setgid and
  // sticky bits; 0 means lstat failed.
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(FilesTest, TheStudiosFilesAndFoldersAreOwnerOnly) {
  const auto dir = fresh_dir("private");
  // Under 022, files would end up 0644 and folders 0755, so the 0600 and 0700 checked below show
  // that the helpers set the modes themselves.
  const mode_t before = ::umask(022);  // the usual desktop default
  ASSERT_TRUE(write_file_atomic(dir / "atomic", "x"));
  ASSERT_TRUE(write_file_synced(dir / "synced", "x"));
  ASSERT_TRUE(write_file_new(dir / "new", "x"));
  std::error_code ec;
  EXPECT_TRUE(create_private_directories(dir / "a" / "b" / "c", ec));
  EXPECT_FALSE(ec);
  // A path that is already there returns false and leaves ec clear.
  EXPECT_FALSE(create_private_directories(dir / "a" / "b", ec));  // already there
  EXPECT_FALSE(ec);
  // Creating a folder below a regular file must set ec.
  create_private_directories(dir / "atomic" / "x", ec);
  EXPECT_TRUE(ec);
  ::umask(before);
  for (const char* f : {"atomic", "synced", "new"}) EXPECT_EQ(mode_of(dir / f), 0600u) << f;
  for (const char* d : {"a", "a/b", "a/b/c"}) EXPECT_EQ(mode_of(dir / d), 0700u) << d;

  // Tightening takes group and others away and nothing else; links and missing paths are left.
  fs::permissions(dir / "a", fs::perms(0755));
  // With 0464, group has rw and others have r; tightening must leave 0400, so the owner keeps read
  // only and gains nothing.
  fs::permissions(dir / "new", fs::perms(0464));
  fs::create_symlink(dir / "a", dir / "link");
  for (const char* p : {"a", "new", "link", "missing"}) EXPECT_TRUE(tighten_to_owner(dir / p)) << p;
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
  EXPECT_EQ(mode_of(dir / "new"), 0400u);
  // The link keeps its own 0777, which shows it was not followed; the missing path above still
  // returned true.
  EXPECT_EQ(mode_of(dir / "link"), 0777u);
}

TEST(AppPathsTest, DataDirectoryFollowsXdgDataHomeAndIsOwnerOnly) {
  const auto dir = fresh_dir("xdg");
  ::setenv("XDG_DATA_HOME", (dir / "share").c_str(), 1);
  const mode_t before = ::umask(022);
  const auto got = app_data_dir();
  ::umask(before);
  ASSERT_TRUE(got);
  // The data folder is the app's own folder name directly under XDG_DATA_HOME.
  EXPECT_EQ(*got, dir / "share" / "com.quorvane.studio");
  EXPECT_TRUE(fs::is_directory(*got));
  EXPECT_EQ(mode_of(*got), 0700u);
  // Only the app's own folder is forced to 0700; the parent it creates follows the umask.
  EXPECT_EQ(mode_of(dir / "share"), 0755u);  // the desktop's folder keeps the usual mode
  // One an earlier version left open is closed again.
  fs::permissions(*got, fs::perms(0755));
  // A second call tightens a folder that was opened up back to 0700.
  ASSERT_TRUE(app_data_dir());
  EXPECT_EQ(mode_of(*got), 0700u);
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace qv
