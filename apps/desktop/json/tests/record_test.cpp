#include "apps/desktop/json/enums.h"
#include "apps/desktop/json/json.h"

#include <gtest/gtest.h>

namespace qv::json {
namespace {

struct Retiming {
  uint32_t seconds = 0;
  static constexpr auto json_record() {
    using R = Retiming;
    return record<R>("Retiming", UnknownKeys::skip, required("seconds", &R::seconds));
  }
};

struct SceneInput {
  std::string title;
  uint32_t durationSeconds = 0;
  CameraMotion motion = CameraMotion::push_in;
  std::optional<std::string> note;
  std::optional<Retiming> retiming;
  bool cached = false;

  static constexpr auto json_record() {
    using R = SceneInput;
    namespace j = qv::json;
    return j::record<R>("SceneInput", j::UnknownKeys::refuse, j::required("title", &R::title),
                        j::required("durationSeconds", &R::durationSeconds),
                        j::defaulted("motion", &R::motion, CameraMotion::push_in),
                        j::optional("note", &R::note),
                        j::optional("retiming", &R::retiming).omitted_when_none(),
                        j::defaulted("cached", &R::cached));
  }
};

TEST(JsonRecord, ReadsAndWritesDescribedRecord) {
  auto scene = read_from_json_text<SceneInput>(R"({"title":"a","durationSeconds":3,"motion":"still"})");
  ASSERT_TRUE(scene.has_value()) << scene.error().text();
  EXPECT_EQ(scene->motion, CameraMotion::still);
  auto text = to_json_text(*scene);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, R"({"title":"a","durationSeconds":3,"motion":"still","note":null,"cached":false})");
}

}  // namespace
}  // namespace qv::json
