/*
 * Provides the window's DialogService. Each method forwards its options to the matching webview
 * dialog function and moves the completion callback along, so the answer arrives whenever that
 * function calls it.
 */
#include "apps/desktop/shell/window_dialogs.h"

namespace qv::shell {
namespace {

class WindowDialogs final : public DialogService {
 public:
  void open(const webview::OpenDialogOptions& options, webview::PathsCallback done) override {
    webview::show_open_dialog(options, std::move(done));
  }
  void save(const webview::SaveDialogOptions& options, webview::PathsCallback done) override {
    webview::show_save_dialog(options, std::move(done));
  }
  void message(const webview::MessageDialogOptions& options, std::function<void(std::string)> done) override {
    webview::show_message_dialog(options, std::move(done));
  }
};

}  // namespace

std::unique_ptr<DialogService> window_dialogs() { return std::make_unique<WindowDialogs>(); }

}  // namespace qv::shell
