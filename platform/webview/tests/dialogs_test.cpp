/*
 * Checks that preset and custom button plans give each button the expected answer, and that the
 * dismiss index points at the button that closing the dialog should answer.
 */
#include <gtest/gtest.h>

#include "platform/webview/dialogs.h"

namespace qv::webview {
namespace {

std::vector<std::string> answers(const ButtonPlan& plan) {
  std::vector<std::string> out;
  for (const auto& b : plan.buttons) out.push_back(b.answer);
  return out;
}

// No preset behaves like "Ok", and closing maps to Cancel where there is one, else No, else Ok.
// Preset names are case-sensitive, and an empty name is treated as unknown rather than as no
// value.
TEST(ButtonPlan, PresetsAnswerTheirPresetNamesAndClosingCountsAsCancel) {
  struct Case {
    std::optional<std::string> preset;
    std::vector<std::string> answers;
    std::string on_close;
  };
  const Case cases[] = {
      {std::nullopt, {"Ok"}, "Ok"},
      {"Ok", {"Ok"}, "Ok"},
      {"OkCancel", {"Ok", "Cancel"}, "Cancel"},
      {"YesNo", {"Yes", "No"}, "No"},
      {"YesNoCancel", {"Yes", "No", "Cancel"}, "Cancel"},
  };
  for (const auto& c : cases) {
    auto plan = preset_buttons(c.preset);
    ASSERT_TRUE(plan.has_value()) << c.preset.value_or("none");
    EXPECT_EQ(answers(*plan), c.answers);
    EXPECT_EQ(plan->buttons.at(plan->dismiss).answer, c.on_close);
  }
  EXPECT_FALSE(preset_buttons("okcancel").has_value());
  EXPECT_FALSE(preset_buttons("").has_value());
}

// With has_cancel the last label is what closing answers. The shown label and the answer are the
// same text.
TEST(ButtonPlan, CustomLabelsAnswerThemselves) {
  auto pair = custom_buttons({"Create Pod", "Use local / stop"}, true);
  EXPECT_EQ(answers(pair), (std::vector<std::string>{"Create Pod", "Use local / stop"}));
  EXPECT_EQ(pair.buttons[pair.dismiss].answer, "Use local / stop");
  EXPECT_EQ(pair.buttons[0].shown, "Create Pod");

  auto three = custom_buttons({"Keep", "Drop", "Back"}, true);
  EXPECT_EQ(three.buttons[three.dismiss].answer, "Back");

  auto single = custom_buttons({"Understood"}, false);
  EXPECT_EQ(single.buttons[single.dismiss].answer, "Understood");
}

}  // namespace
}  // namespace qv::webview
