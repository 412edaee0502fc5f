#pragma once
// Whether an MP4 on disk still holds everything it declares, judged from its box headers and
// sample tables without decoding a frame. FFprobe reads only the movie header, and a render with
// the header first (+faststart) keeps a whole-looking header when its media data is cut short;
// this notices such a file for the price of a few small reads.
#include <filesystem>

#include "apps/desktop/core/error.h"

namespace qv::render {

// True when every top-level box's declared size (32-bit, 64-bit, or 0 for "to the end of the
// file") fits in the file, the last one ends exactly at the file's end, and the media data that
// each track's sample tables point at lies inside the file. False for a file cut short, a box
// or table that overruns its container, or a movie header beyond the read bound. An open or read
// failure is the system's text.
Result<bool> mp4_file_is_whole(const std::filesystem::path& path);

}  // namespace qv::render
