#include "render-engine/mp4_whole.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace qv::render {
namespace fs = std::filesystem;

namespace {

// A render has four top-level boxes (ftyp, moov, free, mdat), a fragmented file two a fragment;
// the bound keeps a file of tiny boxes from costing one read for every 8 bytes.
constexpr uint64_t kMaxTopLevelBoxes = 65536;
// A movie header holds about 8 bytes a frame: this is days of video.
constexpr uint64_t kMaxMovieBoxBytes = uint64_t{64} << 20;

using Bytes = std::span<const unsigned char>;

uint64_t be32(const unsigned char* p) {
  return uint64_t{p[0]} << 24 | uint64_t{p[1]} << 16 | uint64_t{p[2]} << 8 | uint64_t{p[3]};
}
uint64_t be64(const unsigned char* p) { return be32(p) << 32 | be32(p + 4); }

struct Box {
  std::string_view type;
  uint64_t header = 0;  // 8, or 16 with a 64-bit size
  uint64_t size = 0;    // the header included
};

// The box whose header starts at `p` with `room` bytes left in its container (`p` holds at least
// the first min(room, 16) of them); none when its header or its declared size does not fit there.
std::optional<Box> box_at(const unsigned char* p, uint64_t room) {
  if (room < 8) return std::nullopt;
  Box box{std::string_view(reinterpret_cast<const char*>(p) + 4, 4), 8, be32(p)};
  if (box.size == 1) {
    if (room < 16) return std::nullopt;
    box.header = 16;
    box.size = be64(p + 8);
  } else if (box.size == 0) {
    box.size = room;  // up to the end of its container
  }
  if (box.size < box.header || box.size > room) return std::nullopt;
  return box;
}

// Calls on_child(type, payload) for every box in `parent`, in order; false when one overruns it.
template <typename F>
bool each_child(Bytes parent, F&& on_child) {
  for (uint64_t at = 0; at < parent.size();) {
    auto box = box_at(parent.data() + at, parent.size() - at);
    if (!box) return false;
    on_child(box->type, parent.subspan(at + box->header, box->size - box->header));
    at += box->size;
  }
  return true;
}

// The payload of the box reached from `parent` through the first child of each type in `path`;
// none when one is missing. `broken` is set when a box on the way overruns its container.
std::optional<Bytes> descend(Bytes parent, std::initializer_list<std::string_view> path, bool& broken) {
  std::optional<Bytes> at = parent;
  for (std::string_view type : path) {
    std::optional<Bytes> found;
    if (!each_child(*at, [&](std::string_view t, Bytes payload) {
          if (!found && t == type) found = payload;
        }))
      broken = true;
    if (!found) return std::nullopt;
    at = found;
  }
  return at;
}

// The bytes of chunk `number` (counted from 1): its samples from the sample-to-chunk table, their
// sizes from the size table. Samples the size table does not list count nothing, so a file whose
// tables disagree is never taken for cut short; none when a table is shorter than it declares.
std::optional<uint64_t> chunk_bytes(const std::optional<Bytes>& stsc, const std::optional<Bytes>& stsz,
                                    uint64_t number) {
  if (!stsc || !stsz) return 0;
  if (stsc->size() < 8 || stsz->size() < 12) return std::nullopt;
  const uint64_t runs = be32(stsc->data() + 4);
  if ((stsc->size() - 8) / 12 < runs) return std::nullopt;
  uint64_t first_sample = 0;
  uint64_t count = 0;
  for (uint64_t i = 0; i < runs; ++i) {
    const unsigned char* run = stsc->data() + 8 + 12 * i;
    const uint64_t first = be32(run);
    if (first > number) break;
    const uint64_t next = i + 1 < runs ? be32(run + 12) : std::numeric_limits<uint64_t>::max();
    const uint64_t chunks_before = std::max(first, std::min(next, number)) - first;
    if (__builtin_add_overflow(first_sample, chunks_before * be32(run + 4), &first_sample))
      first_sample = std::numeric_limits<uint64_t>::max();
    count = be32(run + 4);
  }
  const uint64_t sample_size = be32(stsz->data() + 4);
  const uint64_t samples = be32(stsz->data() + 8);
  if (first_sample >= samples) return 0;
  count = std::min(count, samples - first_sample);
  if (sample_size != 0) return count * sample_size;
  if ((stsz->size() - 12) / 4 < samples) return std::nullopt;
  uint64_t bytes = 0;
  for (uint64_t s = first_sample; s < first_sample + count; ++s) bytes += be32(stsz->data() + 12 + 4 * s);
  return bytes;
}

// Where one track's media data ends: the end of the chunk that starts last (0 for a track with
// no chunks, as in a fragmented file); none when a table is shorter than it declares.
std::optional<uint64_t> track_data_end(Bytes stbl) {
  std::optional<Bytes> stsc, stsz, stco, co64;
  if (!each_child(stbl, [&](std::string_view type, Bytes payload) {
        if (type == "stsc") stsc = payload;
        if (type == "stsz") stsz = payload;
        if (type == "stco") stco = payload;
        if (type == "co64") co64 = payload;
      }))
    return std::nullopt;
  const std::optional<Bytes> offsets = co64 ? co64 : stco;
  if (!offsets) return 0;
  const uint64_t width = co64 ? 8 : 4;
  if (offsets->size() < 8) return std::nullopt;
  const uint64_t chunks = be32(offsets->data() + 4);
  if ((offsets->size() - 8) / width < chunks) return std::nullopt;
  if (chunks == 0) return 0;
  uint64_t last = 0;
  uint64_t start = 0;
  for (uint64_t c = 0; c < chunks; ++c) {
    const unsigned char* entry = offsets->data() + 8 + width * c;
    const uint64_t offset = width == 8 ? be64(entry) : be32(entry);
    if (c == 0 || offset > start) {
      start = offset;
      last = c;
    }
  }
  auto bytes = chunk_bytes(stsc, stsz, last + 1);
  uint64_t end = 0;
  if (!bytes || __builtin_add_overflow(start, *bytes, &end)) return std::nullopt;
  return end;
}

// Reads all of `into` from `offset`; false when the file ends first.
Result<bool> read_at(int fd, uint64_t offset, std::span<unsigned char> into) {
  for (size_t done = 0; done < into.size();) {
    const ssize_t n = ::pread(fd, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::strerror(errno));
    if (n == 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

Result<bool> mp4_file_is_whole(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(std::strerror(errno));
  const uint64_t file_size = static_cast<uint64_t>(st.st_size);
  if (file_size == 0) return false;

  // The top-level boxes tile the file exactly.
  std::optional<std::pair<uint64_t, uint64_t>> movie;  // where the first moov's payload starts, its length
  uint64_t boxes = 0;
  for (uint64_t at = 0; at < file_size; ++boxes) {
    if (boxes == kMaxTopLevelBoxes) return false;
    unsigned char head[16];
    const uint64_t room = file_size - at;
    auto read = read_at(fd, at, std::span(head, static_cast<size_t>(std::min<uint64_t>(room, sizeof head))));
    if (!read) return std::unexpected(read.error());
    if (!*read) return false;
    auto box = box_at(head, room);
    if (!box) return false;
    if (!movie && box->type == "moov") movie.emplace(at + box->header, box->size - box->header);
    at += box->size;
  }
  if (!movie) return true;

  // Every track's media data lies inside the file.
  if (movie->second > kMaxMovieBoxBytes) return false;
  std::vector<unsigned char> moov(static_cast<size_t>(movie->second));
  auto read = read_at(fd, movie->first, moov);
  if (!read) return std::unexpected(read.error());
  if (!*read) return false;
  bool whole = true;
  const bool parsed = each_child(Bytes(moov), [&](std::string_view type, Bytes trak) {
    if (type != "trak" || !whole) return;
    bool broken = false;
    auto stbl = descend(trak, {"mdia", "minf", "stbl"}, broken);
    if (broken) whole = false;
    if (!stbl) return;
    auto end = track_data_end(*stbl);
    if (!end || *end > file_size) whole = false;
  });
  return parsed && whole;
}

}  // namespace qv::render
