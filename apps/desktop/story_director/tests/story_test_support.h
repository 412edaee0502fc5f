#pragma once
// Requests and files shared by the story director's tests.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "apps/desktop/bridge/args.h"

namespace qv::story::testing {

// A request that passes every rule: 60 seconds, quality mode, cost acknowledged.
inline bridge::StoryDirectorRequest valid_request() {
  bridge::StoryDirectorRequest r;
  r.creative_brief = "A lighthouse keeper relights the lantern before the storm.";
  r.audience = "Curious kids";
  r.tone = "Warm";
  r.aspect_ratio = "16:9";
  r.target_duration_seconds = 60;
  r.model_mode = StoryModelMode::quality;
  r.cost_acknowledged = true;
  return r;
}

// The request the golden bodies were built for: white space of several kinds around the brief,
// audience and tone, an untrimmed multi-line series context, characters with quotes, a backslash,
// a tab and non-ASCII letters.
inline bridge::StoryDirectorRequest golden_request() {
  bridge::StoryDirectorRequest r;
  r.creative_brief = "\u3000\u00a0 A lighthouse keeper's \"last\" night\\storm\twatch.\n\u00dcber-brave! \u2014 \u706f\u5854\u2003\n";
  r.audience = " Curious kids 8-12\u00a0";
  r.tone = "\u2003Warm, a bit spooky ";
  r.aspect_ratio = "16:9";
  r.target_duration_seconds = 60;
  r.model_mode = StoryModelMode::quality;
  r.cost_acknowledged = true;
  r.series_context = "  Season 1 so far:\nMira lit the lantern.\n";
  r.existing_characters = {{"Mira \"Lamp\"", "Keeper\\guard", "Tall\tthin, caf\u00e9 scarf", " stubborn ", true},
                           {"Olek", "Gull", "White", "Loud", false}};
  return r;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::filesystem::path golden(const std::string& name) {
  const char* source = std::getenv("QV_SOURCE_DIR");
  return std::filesystem::path(source ? source : ".") / "apps/desktop/story_director/tests/golden" / name;
}

// The standard output of a fixed shell command line written by the test.
inline std::string command_output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[512];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

}  // namespace qv::story::testing
