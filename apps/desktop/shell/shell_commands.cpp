/*
 * Reads the arguments of the three dialog commands, shows the dialog through the DialogService,
 * and answers the page once with JSON or a rejection text. run_shell_command checks the grant
 * first, then picks run_open, run_save or run_message by exact name. Each of these reads its
 * parameters and rejects on the first failure. Otherwise it hands the dialog a callback holding a
 * copy of the resolver, so the answer is sent only when the dialog calls back.
 */
#include "apps/desktop/shell/shell_commands.h"

#include <filesystem>
#include <optional>
#include <vector>

#include "apps/desktop/bridge/params.h"
#include "apps/desktop/core/fill.h"
#include "apps/desktop/json/json.h"

namespace qv::shell {
namespace {

namespace j = qv::json;

template <typename R>
bridge::ArgResult<R> read_record(const j::Value& value) {
  return bridge::read_argument<R>(value);
}

// A dialog filter as the page sends it: both keys are required and extra keys are skipped.
struct FilterArg {
  std::string name;
  std::vector<std::string> extensions;
  static constexpr auto json_record() {
    using R = FilterArg;
    return j::record<R>("DialogFilter", j::UnknownKeys::skip, j::required("name", &R::name),
                        j::required("extensions", &R::extensions));
  }
  static bridge::ArgResult<FilterArg> from_json(const j::Value& v) { return read_record<FilterArg>(v); }
};

// Open-dialog options, whose member names match the JSON keys; missing booleans or filters keep
// the defaults given here.
struct OpenOptionsArg {
  bool multiple = false;
  bool directory = false;
  std::vector<FilterArg> filters;
  std::optional<std::string> defaultPath;
  std::optional<std::string> title;
  static constexpr auto json_record() {
    using R = OpenOptionsArg;
    return j::record<R>("OpenDialogOptions", j::UnknownKeys::skip, j::defaulted("multiple", &R::multiple),
                        j::defaulted("directory", &R::directory), j::defaulted("filters", &R::filters),
                        j::optional("defaultPath", &R::defaultPath), j::optional("title", &R::title));
  }
  static bridge::ArgResult<OpenOptionsArg> from_json(const j::Value& v) { return read_record<OpenOptionsArg>(v); }
};

// Save-dialog options under the same key rules: filters defaults to empty, and the path and title
// stay empty optionals when absent.
struct SaveOptionsArg {
  std::optional<std::string> defaultPath;
  std::vector<FilterArg> filters;
  std::optional<std::string> title;
  static constexpr auto json_record() {
    using R = SaveOptionsArg;
    return j::record<R>("SaveDialogOptions", j::UnknownKeys::skip, j::optional("defaultPath", &R::defaultPath),
                        j::defaulted("filters", &R::filters), j::optional("title", &R::title));
  }
  static bridge::ArgResult<SaveOptionsArg> from_json(const j::Value& v) { return read_record<SaveOptionsArg>(v); }
};

// Copies each filter's name and extension list into the web view's type, keeping their order.
std::vector<webview::FileFilter> to_filters(const std::vector<FilterArg>& filters) {
  std::vector<webview::FileFilter> out;
  for (const auto& f : filters) out.push_back({f.name, f.extensions});
  return out;
}

// Answers with a JSON reply, or with the writer's failure when a path is not valid UTF-8.
template <typename T>
void answer_json(const bridge::Resolver& resolver, const T& value) {
  auto text = j::to_json_text(value);
  if (text) {
    resolver.resolve(std::move(*text));
  } else {
    resolver.reject("JSON error: " + text.error().text());
  }
}

void answer_paths(const bridge::Resolver& resolver, std::vector<std::string> paths, bool many) {
  // An empty list is answered with JSON null. Otherwise many gives a JSON array, and single mode
  // sends only the first path.
  if (paths.empty()) {
    resolver.resolve("null");
    return;
  }
  std::vector<std::filesystem::path> list(paths.begin(), paths.end());
  if (many) {
    answer_json(resolver, list);
  } else {
    answer_json(resolver, list.front());
  }
}

// The optional `options` of the open command: absent or null gives the defaults.
bridge::ParamResult<OpenOptionsArg> read_open_options(const bridge::PageCall& call) {
  // The default shortcut applies only to a parsed value tree; a raw-bytes payload goes straight to
  // read_record_param.
  if (const auto* tree = std::get_if<j::Value>(&call.payload)) {
    const j::Value* options = tree->find("options");
    if (options == nullptr || options->is_null()) return OpenOptionsArg{};
  }
  return bridge::read_record_param<OpenOptionsArg>(call, "options");
}

// Matches exact lowercase text only; any other text returns nullopt, which the caller rejects with
// the allowed list.
std::optional<webview::MessageKind> message_kind(const std::string& kind) {
  if (kind == "info") return webview::MessageKind::info;
  if (kind == "warning") return webview::MessageKind::warning;
  if (kind == "error") return webview::MessageKind::error;
  return std::nullopt;
}

constexpr std::string_view kButtonVariants =
    "`Ok`, `OkCancel`, `YesNo`, `YesNoCancel`, `OkCustom`, `OkCancelCustom`, `YesNoCancelCustom`";

// A preset name, or {"OkCustom": label}, {"OkCancelCustom": [ok, cancel]},
// {"YesNoCancelCustom": [yes, no, cancel]}; absent or null shows the single OK button.
std::expected<webview::ButtonPlan, std::string> read_buttons(const j::Value* value) {
  // Absent and null both use the plan that preset_buttons gives for no name.
  if (value == nullptr || value->is_null()) return *webview::preset_buttons(std::nullopt);
  if (value->is_string()) {
    if (auto plan = webview::preset_buttons(value->as_string())) return *plan;
    return std::unexpected(qv::fill("unknown variant `{}`, expected one of {}", value->as_string(), kButtonVariants));
  }
  // An object must have exactly one member, whose key names the custom variant; an empty object or
  // one with two keys is refused as a wrong type.
  if (!value->is_object() || value->as_object().size() != 1) {
    return std::unexpected(j::invalid_type_text(j::describe(*value), "a preset name or one custom button variant"));
  }
  const auto& member = value->as_object()[0];
  // Reads the labels of that one member: a single string when count is 1, otherwise an array of
  // exactly count strings. It fails on the first entry that is not a string.
  auto labels = [&](size_t count) -> std::expected<std::vector<std::string>, std::string> {
    std::vector<std::string> out;
    if (count == 1) {
      if (!member.value.is_string()) return std::unexpected(j::invalid_type_text(j::describe(member.value), "a string"));
      out.push_back(member.value.as_string());
      return out;
    }
    if (!member.value.is_array() || member.value.as_array().size() != count) {
      return std::unexpected(j::invalid_type_text(j::describe(member.value), qv::fill("a list of {} labels", count)));
    }
    for (const auto& label : member.value.as_array()) {
      if (!label.is_string()) return std::unexpected(j::invalid_type_text(j::describe(label), "a string"));
      out.push_back(label.as_string());
    }
    return out;
  };
  size_t count = 0;
  if (member.key == "OkCustom") count = 1;
  if (member.key == "OkCancelCustom") count = 2;
  if (member.key == "YesNoCancelCustom") count = 3;
  // The key is checked before any label is read, so an unknown key is reported even when its value
  // is also malformed.
  if (count == 0) return std::unexpected(qv::fill("unknown variant `{}`, expected one of {}", member.key, kButtonVariants));
  auto read = labels(count);
  if (!read) return std::unexpected(std::move(read.error()));
  // For example, {"OkCancelCustom": ["Keep", "Discard"]} gives count 2, the labels Keep and
  // Discard, and true as the second argument, while {"OkCustom": "Got it"} passes false.
  return webview::custom_buttons(*read, count > 1);
}

void run_open(DialogService& dialogs, bridge::PageCall call) {
  auto options = read_open_options(call);
  if (!options) {
    call.resolver.reject(std::move(options.error()));
    return;
  }
  webview::OpenDialogOptions open{options->multiple, options->directory, to_filters(options->filters),
                                  options->defaultPath, options->title};
  // Copied out because the callback runs after this function has returned, when options no longer
  // exists.
  const bool many = options->multiple;
  dialogs.open(open, [resolver = call.resolver, many](std::vector<std::string> paths) {
    answer_paths(resolver, std::move(paths), many);
  });
}

void run_save(DialogService& dialogs, bridge::PageCall call) {
  // Unlike the open command, absent or null options get no default here; read_record_param alone
  // decides.
  auto options = bridge::read_record_param<SaveOptionsArg>(call, "options");
  if (!options) {
    call.resolver.reject(std::move(options.error()));
    return;
  }
  webview::SaveDialogOptions save{options->defaultPath, to_filters(options->filters), options->title};
  dialogs.save(save, [resolver = call.resolver](std::vector<std::string> paths) {
    // Save always answers with a single path or null.
    answer_paths(resolver, std::move(paths), false);
  });
}

void run_message(DialogService& dialogs, bridge::PageCall call) {
  // Parameters are read in the order message, title, kind, buttons, and the first failure answers
  // the call and stops.
  auto message = bridge::read_text_param(call, "message");
  if (!message) return (void)call.resolver.reject(std::move(message.error()));
  auto title = bridge::read_optional_text_param(call, "title");
  if (!title) return (void)call.resolver.reject(std::move(title.error()));
  auto kind_text = bridge::read_optional_text_param(call, "kind");
  if (!kind_text) return (void)call.resolver.reject(std::move(kind_text.error()));
  // Kind defaults to info when absent; text that is present but unknown is rejected under the
  // parameter name "kind".
  webview::MessageKind kind = webview::MessageKind::info;
  if (*kind_text) {
    auto known = message_kind(**kind_text);
    if (!known) {
      return (void)call.resolver.reject(bridge::invalid_args_text(
          "kind", call.name,
          qv::fill("unknown variant `{}`, expected one of `info`, `warning`, `error`", **kind_text)));
    }
    kind = *known;
  }
  const j::Value* buttons_value = nullptr;
  // Buttons are looked up only in a value tree; a raw-bytes payload leaves the pointer null, which
  // gives the single OK button.
  if (const auto* tree = std::get_if<j::Value>(&call.payload)) buttons_value = tree->find("buttons");
  auto buttons = read_buttons(buttons_value);
  if (!buttons) return (void)call.resolver.reject(bridge::invalid_args_text("buttons", call.name, buttons.error()));

  webview::MessageDialogOptions options{std::move(*message), std::move(*title), kind, std::move(*buttons)};
  // The dialog's answer text is sent to the page as a JSON string.
  dialogs.message(options, [resolver = call.resolver](std::string answer) { answer_json(resolver, answer); });
}

}  // namespace

std::string command_not_allowed_text(std::string_view name) { return qv::fill("Command {} not allowed by ACL", name); }

void run_shell_command(const ApplicationContext& context, DialogService& dialogs, bridge::PageCall call,
                       std::string_view window, std::string_view origin) {
  // The grant check runs before any argument is read, so an ungranted call is refused without its
  // payload being examined.
  if (!check_command_access(context, call.name, window, origin)) {
    call.resolver.reject(command_not_allowed_text(call.name));
    return;
  }
  // Names match exactly, and each branch takes ownership of the call and returns, so nothing runs
  // after it.
  if (call.name == kDialogOpen) return run_open(dialogs, std::move(call));
  if (call.name == kDialogSave) return run_save(dialogs, std::move(call));
  if (call.name == kDialogMessage) return run_message(dialogs, std::move(call));
  // Granted but not provided by this shell: cannot happen with the table above.
  call.resolver.reject(command_not_allowed_text(call.name));
}

}  // namespace qv::shell
