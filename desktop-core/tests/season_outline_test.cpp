/*
 * Tests read_season_outline, which returns a file's bytes unchanged when it is a regular file of 1
 * byte up to kSeasonOutlineMaxBytes, with a .txt, .md or .markdown extension in any letter case,
 * and holds valid UTF-8. Each test writes its files into a temporary directory and compares the
 * returned text or error text. A symlink counts as not regular, and the size is checked before the
 * extension.
 */
#include "desktop-core/season_outline.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <string>

#include "apps/desktop/core/files.h"
#include "desktop-core/tests/test_dir.h"

namespace qv::library {
namespace {

using testing::TestDir;

constexpr std::string_view kNotRegular = "Season outline must be a regular text file";
constexpr std::string_view kBadSize = "Season outline must contain between 1 byte and 1 MB";
constexpr std::string_view kBadExtension = "Choose a .txt, .md, or .markdown season outline";

// Writes through write_file_atomic and records a failure rather than aborting, returning the path
// either way.
std::filesystem::path write(const TestDir& dir, const std::string& name, std::string_view bytes) {
  const auto path = dir / name;
  EXPECT_TRUE(write_file_atomic(path, bytes).has_value());
  return path;
}

TEST(SeasonOutline, AnswersAcceptedFilesUnchanged) {
  TestDir dir;
  // A byte-order mark, CRLF line ends, trailing blanks and a multibyte dash are all returned as
  // read.
  const std::string bom_text = "\xEF\xBB\xBF# Season 1\r\n\r\nEpisode 1: Pilot  \n\xE2\x80\x94 end";
  // Exactly kSeasonOutlineMaxBytes is accepted; one byte more is refused in the next test.
  const std::string exactly_limit(kSeasonOutlineMaxBytes, 'a');
  struct Case {
    std::string name;
    std::string bytes;
  };
  const Case cases[] = {
      {"outline.md", bom_text},
      {"OUTLINE.MARKDOWN", "x"},
      {"notes.Md", "x"},
      {"season.one.txt", " leading and trailing blanks \n"},
      {"full.md", exactly_limit},
  };
  for (const auto& c : cases) {
    auto text = read_season_outline(write(dir, c.name, c.bytes));
    ASSERT_TRUE(text.has_value()) << c.name << ": " << text.error().text();
    EXPECT_EQ(*text, c.bytes) << c.name;
  }
}

TEST(SeasonOutline, RefusesEachFaultWithItsText) {
  TestDir dir;
  const auto valid = write(dir, "valid.md", "# Outline\n");
  std::filesystem::create_directories(dir / "season.md");
  // The link points at a valid file, yet it is refused, so symlinks are not followed.
  std::filesystem::create_symlink(valid, dir / "link.md");
  write(dir, "empty.txt", "");
  write(dir, "big.md", std::string(kSeasonOutlineMaxBytes + 1, 'a'));
  write(dir, "big.pdf", std::string(2 * kSeasonOutlineMaxBytes, 'a'));
  write(dir, "outline.pdf", "%PDF-1.7");
  write(dir, "outline.txt.bak", "x");
  write(dir, "outline", "x");
  write(dir, ".md", "x");
  write(dir, "trailing.", "x");
  // The length is given so the NUL bytes stay part of the content.
  write(dir, "utf16.txt", std::string("\xFF\xFE#\0 \0", 6));
  write(dir, "latin1.md", "caf\xE9");

  struct Case {
    std::string name;
    std::string text;
  };
  const Case cases[] = {
      {"season.md", std::string(kNotRegular)},
      {"link.md", std::string(kNotRegular)},
      {"empty.txt", std::string(kBadSize)},
      {"big.md", std::string(kBadSize)},
      {"big.pdf", std::string(kBadSize)},  // the size is tested before the extension
      {"outline.pdf", std::string(kBadExtension)},
      {"outline.txt.bak", std::string(kBadExtension)},
      {"outline", std::string(kBadExtension)},
      {".md", std::string(kBadExtension)},
      {"trailing.", std::string(kBadExtension)},
      {"utf16.txt", "Season outline must be UTF-8 text: the content is not valid UTF-8"},
      {"latin1.md", "Season outline must be UTF-8 text: the content is not valid UTF-8"},
      {"missing.md", "Could not inspect season outline: " + errno_text(ENOENT)},
      // A NUL would cut the path short: "outline.pdf\0.txt" must not read outline.pdf as a .txt.
      {std::string("outline.pdf\0.txt", 16), "Could not inspect season outline: " + errno_text(EINVAL)},
  };
  for (const auto& c : cases) {
    auto text = read_season_outline(dir / c.name);
    ASSERT_FALSE(text.has_value()) << c.name;
    EXPECT_EQ(text.error().text(), c.text) << c.name;
  }
}

TEST(SeasonOutline, UnreadableFileGivesTheReadError) {
  // Permission bits do not stop root, so the read error could not be seen.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  TestDir dir;
  const auto path = write(dir, "locked.md", "x");
  std::filesystem::permissions(path, std::filesystem::perms::none);
  auto text = read_season_outline(path);
  ASSERT_FALSE(text.has_value());
  // A read failure is reported under the UTF-8 prefix with the errno text. A missing file fails
  // earlier, at inspection.
  EXPECT_EQ(text.error().text(), "Season outline must be UTF-8 text: " + errno_text(EACCES));
}

}  // namespace
}  // namespace qv::library
