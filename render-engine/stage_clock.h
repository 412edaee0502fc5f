#pragma once
// Where a render's time goes: wall time and run counts per stage, summed over the process. The
// render benchmark prints them; nothing else reads them.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qv::render {

enum class Stage : uint8_t {
  version_test,      // FFmpeg's "-version" run
  ffprobe_lookup,    // finding FFprobe (a "-version" run when it comes from PATH)
  decode_check,      // the still images decoded before a render
  narration_probe,   // FFprobe on the narration
  fingerprint,       // hashing the request and every source
  ffmpeg_run,        // the render of a scene sequence (the whole video, or one batch part)
  assembly,          // the batch assembly render
  checkpoint_probe,  // FFprobe on a batch part
  quality_control,   // FFprobe on the rendered MP4
  publishing,        // metadata, renames, backups, checkpoint removal
};
inline constexpr size_t kStageCount = 10;

struct StageTotal {
  uint64_t runs = 0;
  double seconds = 0;  // wall time; stages that run side by side each count their own
};

std::string_view stage_name(Stage stage);
std::array<StageTotal, kStageCount> stage_totals();
void reset_stage_totals();
void add_stage_time(Stage stage, std::chrono::steady_clock::duration wall, uint64_t runs = 1);

// Counts the wall time from construction to destruction against one stage.
class StageTimer {
 public:
  explicit StageTimer(Stage stage, uint64_t runs = 1)
      : stage_(stage), runs_(runs), start_(std::chrono::steady_clock::now()) {}
  ~StageTimer() { add_stage_time(stage_, std::chrono::steady_clock::now() - start_, runs_); }
  StageTimer(const StageTimer&) = delete;
  StageTimer& operator=(const StageTimer&) = delete;
  void set_runs(uint64_t runs) { runs_ = runs; }

 private:
  Stage stage_;
  uint64_t runs_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace qv::render
