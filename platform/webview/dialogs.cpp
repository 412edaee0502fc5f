// Button plans of the message dialog (no toolkit needed).
#include "platform/webview/dialogs.h"

namespace qv::webview {

std::optional<ButtonPlan> preset_buttons(const std::optional<std::string>& preset) {
  if (!preset || *preset == "Ok") return ButtonPlan{{{"OK", "Ok"}}, 0};
  if (*preset == "OkCancel") return ButtonPlan{{{"OK", "Ok"}, {"Cancel", "Cancel"}}, 1};
  if (*preset == "YesNo") return ButtonPlan{{{"Yes", "Yes"}, {"No", "No"}}, 1};
  if (*preset == "YesNoCancel") return ButtonPlan{{{"Yes", "Yes"}, {"No", "No"}, {"Cancel", "Cancel"}}, 2};
  return std::nullopt;
}

ButtonPlan custom_buttons(const std::vector<std::string>& labels, bool has_cancel) {
  ButtonPlan plan;
  for (const auto& label : labels) plan.buttons.push_back({label, label});
  // Closing the dialog counts as its cancel button; a dialog without one has only its OK button.
  plan.dismiss = has_cancel && !labels.empty() ? labels.size() - 1 : 0;
  return plan;
}

}  // namespace qv::webview
