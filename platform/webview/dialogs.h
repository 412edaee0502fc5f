#pragma once
// The window's file-open, file-save and message dialogs. Each call shows its dialog modal to the
// window and returns at once; the callback runs on the main thread when the user answers.
// Call them on the main thread only.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv::webview {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without dots
};

struct OpenDialogOptions {
  bool multiple = false;
  bool directory = false;
  std::vector<FileFilter> filters;
  std::optional<std::string> default_path;
  std::optional<std::string> title;
};

struct SaveDialogOptions {
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
  std::optional<std::string> title;
};

enum class MessageKind { info, warning, error };

// The buttons of a message dialog, in the order shown, with the answer each one gives.
struct DialogButton {
  std::string shown;   // label on the button
  std::string answer;  // what the page receives
};
struct ButtonPlan {
  std::vector<DialogButton> buttons;
  std::size_t dismiss = 0;  // the button that closing the dialog counts as
};

// Presets: "Ok", "OkCancel", "YesNo", "YesNoCancel"; no value shows one "Ok" button. A preset
// button answers its preset name ("Ok", "Cancel", "Yes", "No"). Unknown preset: nullopt.
std::optional<ButtonPlan> preset_buttons(const std::optional<std::string>& preset);
ButtonPlan custom_buttons(const std::vector<std::string>& labels, bool has_cancel);

struct MessageDialogOptions {
  std::string message;
  std::optional<std::string> title;
  MessageKind kind = MessageKind::info;
  ButtonPlan buttons;
};

// Paths chosen (empty when cancelled).
using PathsCallback = std::function<void(std::vector<std::string> paths)>;

void show_open_dialog(const OpenDialogOptions& options, PathsCallback done);
void show_save_dialog(const SaveDialogOptions& options, PathsCallback done);
// Answers the pressed button's `answer`.
void show_message_dialog(const MessageDialogOptions& options, std::function<void(std::string answer)> done);

}  // namespace qv::webview
