/*
 * Tests mp4_file_is_whole, which says whether an MP4 file on disk is complete. mp4() builds small
 * files from nested boxes made by box and full_box around a fixed 100-byte media data box, with
 * Layout switching the box order, the form of the media data size, 32- or 64-bit chunk offsets and
 * the sample tables. Each case then cuts, extends or corrupts those bytes and states the expected
 * answer. A second test takes real FFmpeg output, whole as written and not whole once truncated to
 * half its size.
 */
#include "render-engine/mp4_whole.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "render-engine/tests/fixtures.h"

namespace qv::render {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Writes the low 32 bits of v big-endian, each cast keeping one byte; be64 therefore splits its
// value into high and low halves first.
std::string be32(uint64_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string be64(uint64_t v) { return be32(v >> 32) + be32(v & 0xffffffff); }
// A box is its total size as 4 big-endian bytes, counting the 8-byte header, then the 4-character
// type, then the payload; full_box puts 4 zero bytes of version and flags before the payload.
std::string box(std::string_view type, const std::string& payload) {
  return be32(8 + payload.size()) + std::string(type) + payload;
}
std::string full_box(std::string_view type, const std::string& payload) {
  return box(type, std::string(4, '\0') + payload);
}

// A small MP4 of one track: four samples of 10, 20, 30 and 40 bytes in two chunks of two.
struct Layout {
  bool movie_first = true;   // the header before the media data, as +faststart writes it
  bool mdat_to_end = false;  // the media data box declared with size 0
  bool mdat_large = false;   // the media data box declared with a 64-bit size
  // Chunk offsets written as 8-byte entries in a co64 box instead of 4-byte entries in stco.
  bool co64 = false;
  bool constant_size = false;                // every sample 25 bytes, no size list
  uint32_t samples_per_chunk = 2;            // as the sample-to-chunk table says
  uint32_t declared_chunks = 2;              // as the chunk offset table says
};

std::string mp4(const Layout& l) {
  const std::string ftyp = box("ftyp", "isom" + be32(512) + "isomiso2avc1mp41");
  const std::string media(100, 'm');
  // The two chunk offsets are data_at and data_at + 30, since the first chunk holds the 10- and
  // 20-byte samples.
  auto moov = [&](uint64_t data_at) {
    std::string offsets;
    for (uint64_t at : {data_at, data_at + 30}) offsets += l.co64 ? be64(at) : be32(at);
    // The sample size table holds either one size of 25 for all 4 samples, or size 0 followed by
    // the count 4 and each sample's own size.
    std::string sizes = l.constant_size ? be32(25) + be32(4) : be32(0) + be32(4) + be32(10) + be32(20) + be32(30) + be32(40);
    std::string stbl = full_box("stsc", be32(1) + be32(1) + be32(l.samples_per_chunk) + be32(1)) +
                       full_box("stsz", sizes) +
                       full_box(l.co64 ? "co64" : "stco", be32(l.declared_chunks) + offsets);
    return box("moov", full_box("mvhd", std::string(96, '\0')) +
                           box("trak", box("mdia", box("minf", box("stbl", stbl)))));
  };
  // A 32-bit size of 1 means the real size follows the type as 64 bits, here 16 + 100 = 116; a
  // size of 0 means the box runs to the end of the file.
  const std::string mdat_head =
      l.mdat_large ? be32(1) + "mdat" + be64(16 + media.size()) : be32(l.mdat_to_end ? 0 : 8 + media.size()) + "mdat";
  if (l.movie_first) {
    // Offsets have a fixed width, so moov(0) is as long as the final movie box and measures where
    // the media starts: after the 32-byte ftyp, the movie box and the 8- or 16-byte mdat header.
    const uint64_t data_at = ftyp.size() + moov(0).size() + mdat_head.size();
    return ftyp + moov(data_at) + mdat_head + media;
  }
  // With the media data first, it starts right after ftyp and the mdat header, and the movie box
  // comes last.
  return ftyp + mdat_head + media + moov(ftyp.size() + mdat_head.size());
}

TEST(WholeMp4, BoxesAndSampleTables) {
  TempDir dir;
  const std::string whole = mp4({});
  // The default file ends with the 8-byte mdat header and 100 bytes of media, so 108 bytes from
  // the end is where the media data box begins.
  const size_t movie_end = whole.size() - 108;  // ftyp and moov, before the media data box
  struct Case {
    const char* what;
    std::string bytes;
    bool whole;
  };
  // Offset 32 is the end of the ftyp box, so the two bad-box cases plant a bad header where the
  // movie box starts; the 64-bit cut keeps whole.size() bytes, 8 fewer than that file's length,
  // because its mdat header is 16 bytes, not 8.
  const Case cases[] = {
      {"whole, header first", whole, true},
      {"cut in the media data", whole.substr(0, whole.size() - 50), false},
      {"cut by one byte", whole.substr(0, whole.size() - 1), false},
      {"cut where the media data box begins", whole.substr(0, movie_end), false},
      {"cut in the header", whole.substr(0, 60), false},
      {"trailing bytes", whole + "xyz", false},
      {"a trailing box", whole + box("free", "pad"), true},
      {"a box smaller than its header", whole.substr(0, 32) + be32(3) + "free", false},
      {"a box larger than the file", whole.substr(0, 32) + be32(0x7fffffff) + "free" + whole.substr(40), false},
      {"media data to the end of the file", mp4({.mdat_to_end = true}), true},
      {"media data to the end, cut", mp4({.mdat_to_end = true}).substr(0, whole.size() - 20), false},
      {"64-bit media data size", mp4({.mdat_large = true}), true},
      {"64-bit media data size, cut", mp4({.mdat_large = true}).substr(0, whole.size()), false},
      {"64-bit chunk offsets", mp4({.co64 = true}), true},
      {"64-bit chunk offsets, cut", mp4({.co64 = true}).substr(0, mp4({.co64 = true}).size() - 5), false},
      {"one size for every sample", mp4({.constant_size = true}), true},
      {"media data first", mp4({.movie_first = false}), true},
      {"media data first, cut in the header", mp4({.movie_first = false}).substr(0, whole.size() - 1), false},
      {"tables promise more samples than they list", mp4({.samples_per_chunk = 9}), true},
      {"chunk table shorter than it says", mp4({.declared_chunks = 3}), false},
      {"only a file type box", whole.substr(0, 32), true},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::write_bytes(dir / "clip.mp4", c.bytes);
    auto r = mp4_file_is_whole(dir / "clip.mp4");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, c.whole);
  }
  auto missing = mp4_file_is_whole(dir / "none.mp4");
  ASSERT_FALSE(missing);
  // A missing file is an error, not an answer of false.
  EXPECT_EQ(missing.error().text(), "No such file or directory");
}

// FFmpeg's own files, with and without the header first: whole as written, not once cut.
TEST(WholeMp4, FilesFfmpegWrites) {
  TempDir dir;
  for (bool faststart : {true, false}) {
    SCOPED_TRACE(faststart ? "+faststart" : "header last");
    const fs::path clip = dir / "clip.mp4";
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=320x180:rate=30", "-f", "lavfi",
                                     "-i", "sine=frequency=440:sample_rate=48000", "-t", "2", "-c:v", "libx264",
                                     "-preset", "ultrafast", "-c:a", "aac"};
    if (faststart) args.insert(args.end(), {"-movflags", "+faststart"});
    args.push_back(clip.string());
    testing::ffmpeg_make(args);
    ASSERT_EQ(mp4_file_is_whole(clip), true);
    // Halving the file must turn the answer to false in both box orders.
    ASSERT_EQ(::truncate(clip.c_str(), static_cast<off_t>(fs::file_size(clip) / 2)), 0);
    EXPECT_EQ(mp4_file_is_whole(clip), false);
  }
}

}  // namespace
}  // namespace qv::render
