// The dialogs on Linux: GTK file choosers and message dialogs, answered asynchronously.
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/webview/dialogs.h"
#include "platform/webview/gtk_window.h"

namespace qv::webview {
namespace {

#ifdef QUORVANE_TEST_HOOKS
// Test seam: QV_TEST_DIALOG_REPLY="button:1;close;accept:/tmp/a.png;accept;cancel" answers the next dialogs in
// order, one step each, so the end-to-end journeys can drive the real dialogs without a person.
// "accept:<paths>" selects the files ('|' between them) before accepting.
std::optional<std::string> next_test_reply() {
  // Parsed once, on the first call, from the environment, and each later call takes the next step.
  // Empty pieces are skipped, so "close;;accept" yields two steps, and an unset variable yields
  // none, leaving every dialog to a person.
  static std::deque<std::string> steps = [] {
    std::deque<std::string> out;
    const char* env = std::getenv("QV_TEST_DIALOG_REPLY");
    std::string text = env != nullptr ? env : "";
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find(';', start);
      if (end == std::string::npos) end = text.size();
      if (end > start) out.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }();
  if (steps.empty()) return std::nullopt;
  std::string step = steps.front();
  steps.pop_front();
  return step;
}

// One scheduled answer for one dialog. It holds a reference to the dialog, which apply_test_reply
// releases, and counts the selection retries of an "accept:" step.
struct TestReply {
  GtkDialog* dialog;
  std::string step;
  int tries = 0;
};

// Splits on '|' and drops empty pieces, so "a||b|" gives {"a", "b"} and an empty text gives no
// path.
std::vector<std::string> split_paths(const std::string& paths) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= paths.size()) {
    size_t end = paths.find('|', start);
    if (end == std::string::npos) end = paths.size();
    if (end > start) out.push_back(paths.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Selects the paths that the chooser has not taken in yet; true once it holds every one of them.
bool select_missing(GtkFileChooser* chooser, const std::vector<std::string>& paths) {
  // Reads the chooser's current selection, freeing each name as it is copied and then the list
  // itself.
  std::vector<std::string> selected;
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  for (GSList* item = names; item != nullptr; item = item->next) {
    selected.emplace_back(static_cast<char*>(item->data));
    g_free(item->data);
  }
  g_slist_free(names);
  // Every missing path is selected in the same pass and the result is false if any had to be, so
  // success is only seen on the next check.
  bool all = true;
  for (const auto& path : paths) {
    if (std::find(selected.begin(), selected.end(), path) != selected.end()) continue;
    all = false;
    gtk_file_chooser_select_filename(chooser, path.c_str());
  }
  return all;
}

// Runs once from a timeout and owns the TestReply it receives. The dialog reference taken when
// scheduling is dropped at the end, after any follow-up step has taken its own. An unknown step
// answers nothing and leaves the dialog open.
gboolean apply_test_reply(gpointer data) {
  std::unique_ptr<TestReply> reply(static_cast<TestReply*>(data));
  const std::string& step = reply->step;
  if (step.rfind("button:", 0) == 0) {
    // The number after "button:" is the response id, and message dialogs use each button's index
    // as its id, so "button:1" presses the second button. atoi yields 0 for text that is not a
    // number.
    gtk_dialog_response(reply->dialog, std::atoi(step.c_str() + 7));
  } else if (step == "close") {
    // Acts like closing the window, which a message dialog maps to its dismiss button and a file
    // chooser to an empty path list.
    gtk_dialog_response(reply->dialog, GTK_RESPONSE_DELETE_EVENT);
  } else if (step == "cancel") {
    gtk_dialog_response(reply->dialog, GTK_RESPONSE_CANCEL);
  } else if (step.rfind("accept:", 0) == 0) {
    // Select the files the way a person would, then accept once the chooser has taken them in.
    // An open chooser loads its folder in the background and may drop a selection made before
    // that, so it is asked again until it holds every file (for at most five seconds).
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(reply->dialog);
    const auto paths = split_paths(step.substr(7));
    const bool open = gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_OPEN;
    const bool held = select_missing(chooser, paths);
    // An open chooser is asked again every 100 ms, up to 50 times, which gives the five seconds.
    // Save and folder choosers do not retry.
    if (open && !held && reply->tries < 50) {
      g_timeout_add(100, apply_test_reply, new TestReply{GTK_DIALOG(g_object_ref(reply->dialog)), step, reply->tries + 1});
    } else {
      // Acceptance is queued as a plain "accept" step instead of being done here. It runs 100 ms
      // later for an open chooser and 300 ms for the others, even when the retries ran out with
      // files still missing.
      g_timeout_add(open ? 100 : 300, apply_test_reply, new TestReply{GTK_DIALOG(g_object_ref(reply->dialog)), "accept"});
    }
  } else if (step == "accept") {
    gtk_dialog_response(reply->dialog, GTK_RESPONSE_ACCEPT);
  }
  g_object_unref(reply->dialog);
  return G_SOURCE_REMOVE;
}

// Takes one step for each dialog presented, in presentation order. With no steps left, nothing is
// scheduled.
void schedule_test_reply(GtkWidget* dialog) {
  auto step = next_test_reply();
  if (!step) return;
  // After the dialog is mapped and a file chooser has loaded its folder.
  g_timeout_add(300, apply_test_reply, new TestReply{GTK_DIALOG(g_object_ref(dialog)), *step});
}
#else
// Without the test hooks, presenting a dialog schedules nothing.
void schedule_test_reply(GtkWidget*) {}
#endif

// "png" -> "*.[pP][nN][gG]": GTK's patterns are case-sensitive, file names on disk are not tidy.
std::string extension_pattern(const std::string& extension) {
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (char c : extension) {
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (lower != upper) {
      pattern += '[';
      pattern += lower;
      pattern += upper;
      pattern += ']';
    } else if (c == '[' || c == ']' || c == '*' || c == '?' || c == '\\') {
      pattern += '\\';
      pattern += c;
    } else {
      pattern += c;
    }
  }
  return pattern;
}

// Each FileFilter becomes one named choice in the chooser's filter list, in the given order.
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& extension : f.extensions) gtk_file_filter_add_pattern(filter, extension_pattern(extension).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// Allocated on the heap for each dialog and handed to the response handler, which deletes it.
struct PathsRequest {
  PathsCallback done;
};

// Owns the request from here on. Any response other than accept, including cancel and closing,
// yields an empty list. The dialog is destroyed before the callback runs.
void on_file_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PathsRequest> request(static_cast<PathsRequest*>(data));
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* it = names; it != nullptr; it = it->next) {
      paths.emplace_back(static_cast<char*>(it->data));
      g_free(it->data);
    }
    g_slist_free(names);
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  request->done(std::move(paths));
}

// Both choosers get a Cancel button answering GTK_RESPONSE_CANCEL and an accept button answering
// GTK_RESPONSE_ACCEPT, and the button list ends with nullptr. The parent is null when the main
// window does not exist.
GtkWidget* new_chooser(const char* title, GtkFileChooserAction action, const char* accept) {
  return gtk_file_chooser_dialog_new(title, detail::main_window(), action, "_Cancel", GTK_RESPONSE_CANCEL, accept,
                                     GTK_RESPONSE_ACCEPT, nullptr);
}

// The response handler is connected before the dialog is shown, and the test reply is scheduled
// last, once the dialog is on screen. Destroy-with-parent closes the dialog together with the main
// window.
void present(GtkWidget* dialog, GCallback on_response, gpointer data) {
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  g_signal_connect(dialog, "response", on_response, data);
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
  schedule_test_reply(dialog);
}

// Keeps its own copy of the button plan, so the handler can map a response id back to an answer
// after the caller's options are gone.
struct MessageRequest {
  ButtonPlan plan;
  std::function<void(std::string)> done;
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<MessageRequest> request(static_cast<MessageRequest*>(data));
  const auto& buttons = request->plan.buttons;
  // Ids 0 to n-1 are the button indices set in show_message_dialog. Any other id, such as
  // GTK_RESPONSE_DELETE_EVENT from closing or Escape, falls back to dismiss, so with OkCancel
  // closing gives index 1 and the answer "Cancel". With no buttons the answer is empty.
  const size_t index =
      response >= 0 && static_cast<size_t>(response) < buttons.size() ? static_cast<size_t>(response) : request->plan.dismiss;
  std::string answer = index < buttons.size() ? buttons[index].answer : std::string();
  gtk_widget_destroy(GTK_WIDGET(dialog));
  request->done(std::move(answer));
}

}  // namespace

// Folder choosers ignore filters. A default path that is a folder opens there, and any other
// default path is handed to GTK as the file to select. Only local files can be chosen, so every
// answer is a file-system path.
void show_open_dialog(const OpenDialogOptions& options, PathsCallback done) {
  const bool folder = options.directory;
  GtkWidget* dialog = new_chooser(options.title ? options.title->c_str() : (folder ? "Choose a folder" : "Open"),
                                  folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
                                  "_Open");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple ? TRUE : FALSE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (!folder) add_filters(chooser, options.filters);
  if (options.default_path) {
    std::error_code ec;
    // The error_code overload does not throw, so a path that cannot be examined counts as not a
    // folder.
    if (std::filesystem::is_directory(*options.default_path, ec)) {
      gtk_file_chooser_set_current_folder(chooser, options.default_path->c_str());
    } else {
      gtk_file_chooser_set_filename(chooser, options.default_path->c_str());
    }
  }
  present(dialog, G_CALLBACK(on_file_response), new PathsRequest{std::move(done)});
}

// GTK asks before overwriting an existing file. A default path "/tmp/clips/out.mp4" opens
// /tmp/clips, if it exists, with "out.mp4" typed in. A bare "out.mp4" sets only the name, and an
// empty path is ignored.
void show_save_dialog(const SaveDialogOptions& options, PathsCallback done) {
  GtkWidget* dialog =
      new_chooser(options.title ? options.title->c_str() : "Save", GTK_FILE_CHOOSER_ACTION_SAVE, "_Save");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  add_filters(chooser, options.filters);
  if (options.default_path && !options.default_path->empty()) {
    const std::filesystem::path path(*options.default_path);
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
      gtk_file_chooser_set_current_folder(chooser, path.c_str());
    } else {
      if (path.has_parent_path() && std::filesystem::is_directory(path.parent_path(), ec)) {
        gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
      }
      gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
    }
  }
  present(dialog, G_CALLBACK(on_file_response), new PathsRequest{std::move(done)});
}

void show_message_dialog(const MessageDialogOptions& options, std::function<void(std::string)> done) {
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (options.kind == MessageKind::warning) type = GTK_MESSAGE_WARNING;
  if (options.kind == MessageKind::error) type = GTK_MESSAGE_ERROR;
  // No stock buttons are made. The message goes through "%s", so a percent sign in it is shown
  // rather than read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(detail::main_window(), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                             options.message.c_str());
  if (options.title) gtk_window_set_title(GTK_WINDOW(dialog), options.title->c_str());
  // Each button's response id is its index, which on_message_response maps back to an answer.
  for (size_t i = 0; i < options.buttons.buttons.size(); ++i) {
    // Labels are shown as given: an underscore in a custom label is not a mnemonic.
    GtkWidget* button = gtk_button_new_with_label(options.buttons.buttons[i].shown.c_str());
    gtk_widget_set_can_default(button, TRUE);
    gtk_dialog_add_action_widget(GTK_DIALOG(dialog), button, static_cast<gint>(i));
  }
  // Makes Enter press the first button.
  if (!options.buttons.buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
  // The plan is copied into the request, so the options may go away once this returns.
  present(dialog, G_CALLBACK(on_message_response), new MessageRequest{options.buttons, std::move(done)});
}

}  // namespace qv::webview
