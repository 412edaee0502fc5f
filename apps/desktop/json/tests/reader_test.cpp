#include "apps/desktop/json/json.h"

#include <gtest/gtest.h>

namespace qv::json {
namespace {

TEST(JsonReader, ReadsValueTree) {
  auto v = read_from_json_text<Value>(R"({"b":1,"a":[true,null,-2,2.5,"x"]})");
  ASSERT_TRUE(v.has_value()) << v.error().text();
  EXPECT_EQ(v->as_object()[0].key, "a");
}

}  // namespace
}  // namespace qv::json
