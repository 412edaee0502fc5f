/*
 * Checks a finished render on disk in a fixed order: a regular file of at least 12 bytes, "ftyp"
 * at byte offset 4, and a true answer from mp4_file_is_whole; only then does it run FFprobe once
 * for a JSON stream and format report. The first video and first audio stream must match fixed
 * codec, pixel-format and colour tags plus the preset's size, frame rate and sample rate, and the
 * format duration must be positive and finite. The three validating entry points all call the
 * seven-argument validate_rendered_mp4_with; they differ only in how FFprobe is located and
 * whether the duration is compared or handed back. The first failing check ends the run with its
 * own message.
 */
#include "render-engine/quality.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "apps/desktop/core/fill.h"
#include "platform/process/process.h"
#include "render-engine/stage_clock.h"
#include "render-engine/locate.h"
#include "render-engine/mp4_whole.h"
#include "render-engine/probe_json.h"
#include "render-engine/source_asset.h"

namespace qv::render {
namespace fs = std::filesystem;

namespace {

std::string os_text(int err) { return std::strerror(err); }

// A decimal floating-point number, the whole text, no trimming.
Result<double> parse_decimal(std::string_view text) {
  // from_chars rejects a leading '+', so a single one is dropped ("+2.5" parses as 2.5), while
  // "++1", "+-1" and a lone "+" keep it and fail below.
  if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  double value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec == std::errc::result_out_of_range) {
    // from_chars reports overflow; treat as infinite like other number parsers do.
    bool negative = !text.empty() && text[0] == '-';
    // Infinity is returned only when the whole text was matched, so "-1e999" gives -HUGE_VAL but
    // "1e999x" still fails; both callers then reject infinity through isfinite.
    if (ptr == end) return negative ? -HUGE_VAL : HUGE_VAL;
  }
  // There is no trimming, so "29.97 " fails on the trailing space, and empty text fails even
  // though from_chars reported no range error.
  if (text.empty() || ec != std::errc() || ptr != end) return fail("invalid float literal");
  return value;
}

// Six fixed decimals for failure messages, e.g. 29.97002997 becomes "29.970030".
std::string six(double v) { return fmt::format("{:.6f}", v); }

// Passes only when the member reads as a string equal to `expected`; when as_string yields
// nothing, the message shows "<missing>" as the actual value.
Result<void> expect_json_string(const probe::Node* stream, std::string_view key, std::string_view expected,
                                std::string_view label) {
  auto value = probe::as_string(probe::member(stream, key));
  if (value && *value == expected) return {};
  return fail(fill("{} mismatch: expected={}, actual={}", label, expected, value ? *value : std::string("<missing>")));
}

// Unsigned counterpart used for width and height, e.g. expected=1920 against the probed "width"
// member.
Result<void> expect_json_integer(const probe::Node* stream, std::string_view key, uint32_t expected,
                                 std::string_view label) {
  auto value = probe::as_unsigned(probe::member(stream, key));
  if (value && *value == expected) return {};
  return fail(fill("{} mismatch: expected={}, actual={}", label, expected,
                   value ? std::to_string(*value) : std::string("<missing>")));
}

// Streams are scanned in FFprobe's order and only the first of the requested codec_type is
// returned, so any later stream of the same type is never checked; nullptr when none matches.
const probe::Node* first_stream(const probe::Node* streams, std::string_view type) {
  for (size_t i = 0; i < probe::array_size(streams); ++i) {
    const probe::Node* s = probe::array_at(streams, i);
    auto t = probe::as_string(probe::member(s, "codec_type"));
    if (t && *t == type) return s;
  }
  return nullptr;
}

}  // namespace

// Declared ahead so the wrappers below can call it; the default for `measured` exists only in this
// declaration, so the definition must not repeat it.
Result<void> validate_rendered_mp4_with(const fs::path& output, const std::optional<fs::path>& found,
                                        const RenderPreset& preset, bool check_duration, uint32_t expected_seconds,
                                        const fs::path* ffmpeg, double* measured = nullptr);

// Splits at the first '/', parses each half with parse_decimal and divides: "30000/1001" gives
// 29.97002997, "25" fails for lacking a slash, "30/1/1" fails because "1/1" is not a number, and
// "0/0" fails the positivity check.
Result<double> parse_frame_rate(std::string_view text) {
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return fail("frame rate must be numerator/denominator");
  auto num = parse_decimal(text.substr(0, slash));
  if (!num) return fail(std::move(num.error()).context("frame-rate numerator is not numeric"));
  auto den = parse_decimal(text.substr(slash + 1));
  if (!den) return fail(std::move(den.error()).context("frame-rate denominator is not numeric"));
  if (!std::isfinite(*num) || *num <= 0 || !std::isfinite(*den) || *den <= 0)
    return fail("frame-rate rational must contain positive finite values");
  return *num / *den;
}

// Passing the FFmpeg path defers the FFprobe lookup until after the file checks, so a missing or
// truncated file is reported even where FFprobe is absent.
Result<void> validate_rendered_mp4(const fs::path& output, const fs::path& ffmpeg, const RenderPreset& preset,
                                   bool check_duration, uint32_t expected_seconds) {
  return validate_rendered_mp4_with(output, std::nullopt, preset, check_duration, expected_seconds, &ffmpeg);
}

Result<void> validate_rendered_mp4_with(const fs::path& output, const std::optional<fs::path>& found,
                                        const RenderPreset& preset, bool check_duration, uint32_t expected_seconds) {
  return validate_rendered_mp4_with(output, found, preset, check_duration, expected_seconds, nullptr);
}

// check_duration is false, so every check except the duration comparison runs and the parsed
// duration arrives through `measured`; any failure returns the error instead of a value.
Result<double> probe_rendered_mp4_with(const fs::path& output, const std::optional<fs::path>& ffprobe,
                                       const RenderPreset& preset) {
  double measured = 0;
  if (auto ok = validate_rendered_mp4_with(output, ffprobe, preset, false, 0, nullptr, &measured); !ok)
    return std::unexpected(ok.error());
  return measured;
}

// The 0.1-second tolerance is inclusive on both sides: 59.95 matches 60, 60.25 does not.
bool rendered_duration_matches(double measured, uint32_t expected_seconds) {
  return std::fabs(measured - static_cast<double>(expected_seconds)) <= 0.1;
}

// With `ffmpeg` set, FFprobe is looked up from it after the file checks; otherwise `found` is used.
// `measured`, when given, receives the valid positive duration before it is compared.
Result<void> validate_rendered_mp4_with(const fs::path& output, const std::optional<fs::path>& found,
                                        const RenderPreset& preset, bool check_duration, uint32_t expected_seconds,
                                        const fs::path* ffmpeg, double* measured) {
  // The timer covers the file checks and the FFprobe run alike.
  StageTimer timer(Stage::quality_control);
  struct stat st {};
  if (::stat(output.c_str(), &st) != 0) return fail(Error(os_text(errno)).context("rendered output is missing"));
  // Twelve bytes are the minimum for the header read below; directories and other non-regular
  // files stop here.
  if (!S_ISREG(st.st_mode) || st.st_size < 12) return fail("rendered output is not a valid media file");
  unsigned char head[12] = {};
  if (auto read = read_file_head(output, head); !read) return read;
  // In an ISO base media file the first box's type occupies bytes 4 to 7, after its 4-byte size.
  if (std::memcmp(head + 4, "ftyp", 4) != 0) return fail("rendered output is not an ISO base media (MP4) file");
  // FFprobe reads the header alone: a file cut short in its media data is caught here.
  auto whole = mp4_file_is_whole(output);
  // An error from mp4_file_is_whole is passed on unchanged, while a clean "not whole" answer gets
  // the generic invalid-media message.
  if (!whole) return std::unexpected(whole.error());
  if (!*whole) return fail("rendered output is not a valid media file");

  // find_ffprobe runs only on this path; callers with a pre-found FFprobe pass nullptr for
  // `ffmpeg`.
  auto ffprobe = ffmpeg ? find_ffprobe(*ffmpeg) : found;
  if (!ffprobe) return fail("FFprobe is required for quality control. Install a complete FFmpeg distribution");
  // One run asks for every stream field checked below plus format.duration as JSON, bounded by
  // kProbeTimeLimit.
  auto run = process::run_capture(
      ffprobe->native(),
      {"-v", "error", "-show_entries",
       "stream=codec_type,codec_name,width,height,pix_fmt,color_range,color_space,color_transfer,color_primaries,"
       "sample_rate,channel_layout,avg_frame_rate:format=duration",
       "-of", "json", ffmpeg_path_arg(output)},
      kProbeTimeLimit);
  const std::string launch = fill("launch FFprobe: {}", display_path(*ffprobe));
  if (!run) return fail(std::move(run.error()).context(launch));
  // A run that launched but was stopped at the time limit is reported separately from a launch
  // failure, both under the same launch context.
  if (run->timed_out)
    return fail(Error(fill("FFprobe did not finish within {} seconds and was stopped", kProbeTimeLimit.count()))
                    .context(launch));
  if (!run->status.success()) return fail("FFprobe rejected the rendered MP4");

  auto doc = probe::parse(run->out);
  if (!doc) return fail(std::move(doc.error()).context("parse FFprobe output"));
  const probe::Node* streams = probe::member(&*doc, "streams");
  if (!probe::is_array(streams)) return fail("FFprobe output has no streams");
  const probe::Node* video = first_stream(streams, "video");
  if (!video) return fail("rendered MP4 has no video stream");
  const probe::Node* audio = first_stream(streams, "audio");
  if (!audio) return fail("rendered MP4 has no audio stream");

  // These expectations are fixed regardless of preset: H.264, yuv420p, limited ("tv") range and
  // BT.709 tags.
  if (auto r = expect_json_string(video, "codec_name", "h264", "video codec"); !r) return r;
  if (auto r = expect_json_integer(video, "width", preset.width, "video width"); !r) return r;
  if (auto r = expect_json_integer(video, "height", preset.height, "video height"); !r) return r;
  if (auto r = expect_json_string(video, "pix_fmt", "yuv420p", "video pixel format"); !r) return r;
  if (auto r = expect_json_string(video, "color_range", "tv", "video color range"); !r) return r;
  if (auto r = expect_json_string(video, "color_space", "bt709", "video color space"); !r) return r;
  if (auto r = expect_json_string(video, "color_transfer", "bt709", "video color transfer"); !r) return r;
  if (auto r = expect_json_string(video, "color_primaries", "bt709", "video color primaries"); !r) return r;

  auto rate_text = probe::as_string(probe::member(video, "avg_frame_rate"));
  if (!rate_text) return fail("video average frame rate is missing (expected a rational value)");
  auto rate = parse_frame_rate(*rate_text);
  if (!rate) return fail(std::move(rate.error()).context(fill("video average frame rate is invalid: actual={}", *rate_text)));
  // Tolerance is 0.01 fps, so "24/1" passes a 24 fps preset while "30000/1001" (29.97) fails a 30
  // fps one.
  if (std::fabs(*rate - static_cast<double>(preset.fps)) > 0.01)
    return fail(fill("video average frame rate mismatch: expected={} fps, actual={} ({} fps)", preset.fps, *rate_text,
                     six(*rate)));

  if (auto r = expect_json_string(audio, "codec_name", "aac", "audio codec"); !r) return r;
  // FFprobe's JSON gives sample_rate as a string, so the preset value is compared as text, e.g.
  // 48000 against "48000".
  if (auto r = expect_json_string(audio, "sample_rate", std::to_string(preset.audio_sample_rate), "audio sample rate"); !r)
    return r;
  if (auto r = expect_json_string(audio, "channel_layout", "stereo", "audio channel layout"); !r) return r;

  auto duration_text = probe::as_string(probe::member(probe::member(&*doc, "format"), "duration"));
  std::optional<double> duration;
  if (duration_text) {
    auto d = parse_decimal(*duration_text);
    // A duration that fails to parse, is infinite or is not above zero leaves `duration` empty and
    // ends in the failure below.
    if (d && std::isfinite(*d) && *d > 0) duration = *d;
  }
  if (!duration) return fail("rendered MP4 has no valid positive duration");
  // Written before the comparison, so a caller gets the measured value whenever every other check
  // passed.
  if (measured) *measured = *duration;
  if (check_duration && !rendered_duration_matches(*duration, expected_seconds))
    return fail(fill("rendered MP4 duration mismatch: expected={} seconds (+/- 0.1), actual={} seconds",
                     expected_seconds, six(*duration)));
  return {};
}

}  // namespace qv::render
