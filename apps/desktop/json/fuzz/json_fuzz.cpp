// libFuzzer target for the JSON text reader: no input may crash it or trip a sanitizer, every
// failure must carry a position inside the input, and whatever reads must write back and re-read
// to the same value.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/json/enums.h"
#include "apps/desktop/json/json.h"

namespace {

using namespace qv::json;

struct Section {
  std::string kind;
  std::optional<std::string> title;
  std::vector<uint32_t> counts;
  qv::CameraMotion motion = qv::CameraMotion::push_in;
  static constexpr auto json_record() {
    using R = Section;
    return record<R>("Section", UnknownKeys::refuse, required("kind", &R::kind),
                     optional("title", &R::title), defaulted("counts", &R::counts),
                     defaulted("motion", &R::motion, qv::CameraMotion::push_in));
  }
};

struct Envelope {
  uint64_t id = 0;
  std::vector<Section> sections;
  std::optional<Value> extra;
  double ratio = 0;
  int64_t delta = 0;
  static constexpr auto json_record() {
    using R = Envelope;
    return record<R>("Envelope", UnknownKeys::skip, required("id", &R::id),
                     defaulted("sections", &R::sections), optional("extra", &R::extra),
                     defaulted("ratio", &R::ratio), defaulted("delta", &R::delta));
  }
};

void check(bool ok) {
  if (!ok) std::abort();
}

// The failure's line and column must name a place inside the input.
void check_position(std::string_view input, const JsonReadError& e) {
  check(!e.message.empty());
  check(e.line >= 1);
  size_t line_start = 0;
  for (size_t line = 1; line < e.line; ++line) {
    const size_t lf = input.find('\n', line_start);
    check(lf != std::string_view::npos);
    line_start = lf + 1;
  }
  check(line_start + e.column <= input.size());
  check(input.substr(line_start, e.column).find('\n') == std::string_view::npos);
}

template <class T>
void read_as(std::string_view input) {
  ReadResult<T> r = read_from_json_text<T>(input);
  if (!r) {
    check_position(input, r.error());
    return;
  }
  // What was read writes and reads back to the same text.
  qv::Result<std::string> text = to_json_text(*r);
  check(text.has_value());
  ReadResult<T> again = read_from_json_text<T>(*text);
  check(again.has_value());
  check(*to_json_text(*again) == *text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  ReadResult<Value> tree = read_from_json_text<Value>(input);
  ReadResult<int> skipped =
      read_from_json_text<int>(input, [](JsonTextReader& r, int&) { return skip_json_value(r); });
  if (tree) {
    // Skipping is never stricter than reading.
    check(skipped.has_value());
    qv::Result<std::string> text = to_json_text(*tree);
    check(text.has_value());
    ReadResult<Value> back = read_from_json_text<Value>(*text);
    check(back.has_value());
    check(*to_json_text(*back) == *text);
    (void)from_value<Envelope>(*tree);
    (void)from_value<std::vector<Section>>(*tree);
    (void)to_json_text(*tree, Layout::pretty);
  } else {
    check_position(input, tree.error());
  }
  if (!skipped) check_position(input, skipped.error());

  read_as<Envelope>(input);
  read_as<std::vector<Section>>(input);
  read_as<qv::CameraMotion>(input);
  return 0;
}
