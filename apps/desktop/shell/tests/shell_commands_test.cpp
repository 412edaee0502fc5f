/*
 * Tests route_page_call, which takes calls from the window's page. It refuses calls outside the
 * access table, hands other names to the command dispatcher, and runs the three dialog commands
 * with their argument parsing and JSON answers. FakeDialogs stands in for the window's dialogs: it
 * records the options it receives and answers at once with scripted paths or a scripted button
 * press. The ShellCommands fixture wraps each call in a Responder that counts answers. Because
 * every answer arrives synchronously, each test can read the answer as soon as route_page_call
 * returns.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <optional>

#include "apps/desktop/bridge/dispatcher.h"
#include "apps/desktop/shell/page_calls.h"

namespace qv::shell {
namespace {

// Records what each dialog was asked to show and answers with the scripted paths or button.
class FakeDialogs final : public DialogService {
 public:
  std::vector<std::string> paths;
  std::optional<size_t> press;  // button index; none = the dialog was closed
  std::optional<webview::OpenDialogOptions> opened;
  std::optional<webview::SaveDialogOptions> saved;
  std::optional<webview::MessageDialogOptions> shown;

  // Open and save hand back the scripted paths at once; an empty list stands for a cancelled
  // dialog.
  void open(const webview::OpenDialogOptions& options, webview::PathsCallback done) override {
    opened = options;
    done(paths);
  }
  void save(const webview::SaveDialogOptions& options, webview::PathsCallback done) override {
    saved = options;
    done(paths);
  }
  void message(const webview::MessageDialogOptions& options, std::function<void(std::string)> done) override {
    shown = options;
    const auto& plan = options.buttons;
    // A scripted index picks that button. With none set, the plan's dismiss button answers, as
    // when the dialog is closed. at() throws for an index beyond the plan.
    done(plan.buttons.at(press.value_or(plan.dismiss)).answer);
  }
};

// The result of one call; count lets a test check that the responder fired exactly once.
struct Answer {
  bool ok = false;
  std::string text;
  int count = 0;
};

class ShellCommands : public ::testing::Test {
 protected:
  ApplicationContext context = build_application_context(embedded_assets());
  FakeDialogs dialogs;
  // This is the dispatcher built from default command bodies. Calls whose names are not shell
  // dialog commands reach it.
  bridge::CommandHandler handler = bridge::make_command_handler(bridge::CommandBodies{});

  // Sends one call as the window would and returns its answer (every call here answers at once).
  Answer call(std::string name, std::string args_json, std::string window = "main",
              std::string origin = "quorvane://localhost", std::optional<std::string> bytes = std::nullopt) {
    // The answer sits behind a shared pointer so the responder's callback can write to it. The
    // copy returned below is complete only because every call here answers before route_page_call
    // returns.
    auto answer = std::make_shared<Answer>();
    webview::Responder responder(name, [answer](bool ok, std::string text) {
      answer->ok = ok;
      answer->text = std::move(text);
      ++answer->count;
    });
    route_page_call(context, dialogs, handler,
                    webview::PageCall{name, std::move(args_json), std::move(bytes), window, origin, responder});
    return *answer;
  }
};

TEST_F(ShellCommands, ShellCommandsOutsideTheGrantsAreRefusedByTheAccessTable) {
  struct Case {
    const char* name;
    const char* window;
    const char* origin;
  };
  const Case cases[] = {
      {"shell:window|set_title", "main", "quorvane://localhost"},
      {"shell:webview|create", "main", "quorvane://localhost"},
      {"shell:dialog|message", "other", "quorvane://localhost"},
      {"shell:dialog|open", "main", "https://example.com"},
  };
  // Each case fails a different grant: a command that was never granted, a shell command of
  // another kind, a granted command from another window, and a granted command from a foreign
  // origin. All four get the same ACL text naming the command.
  for (const auto& c : cases) {
    Answer a = call(c.name, R"({"message":"x","title":"y"})", c.window, c.origin);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, std::string("Command ") + c.name + " not allowed by ACL");
    EXPECT_EQ(a.count, 1);
  }
  // The refusal happens before any dialog is reached, so no options were recorded.
  EXPECT_FALSE(dialogs.shown || dialogs.opened);
}

TEST_F(ShellCommands, OtherNamesGoToTheDispatcherAndUnknownOnesAreNotFound) {
  Answer health = call("health", "[1,2]");
  EXPECT_TRUE(health.ok);
  EXPECT_EQ(health.text, "\"Quorvane native core ready\"");
  Answer nope = call("nope", "{}");
  EXPECT_FALSE(nope.ok);
  EXPECT_EQ(nope.text, "Command nope not found");
  // Names are matched exactly and the trailing space is kept, which is why the message shows two
  // spaces.
  Answer blank = call("health ", "{}");
  EXPECT_EQ(blank.text, "Command health  not found");
  // A known command still checks its arguments, and the message names both the missing key and the
  // command.
  Answer missing = call("save_project", "{}");
  EXPECT_EQ(missing.text,
            "invalid args `project` for command `save_project`: command save_project missing required key project");
  // A bytes payload sent to a command that needs a keyed value gets its own message, distinct from
  // the missing-key one.
  Answer bytes = call("save_project", "", "main", "quorvane://localhost", std::string("\x01\x02", 2));
  EXPECT_EQ(bytes.text,
            "invalid args `project` for command `save_project`: command save_project expected a value for key "
            "project but the IPC call used a bytes payload");
}

TEST_F(ShellCommands, OpenDialogPassesItsOptionsAndAnswersNullOnePathOrAList) {
  dialogs.paths = {};
  // Absent options mean a single-file, non-directory dialog, and no chosen path answers JSON null.
  Answer cancelled = call("shell:dialog|open", "{}");
  EXPECT_TRUE(cancelled.ok);
  EXPECT_EQ(cancelled.text, "null");
  ASSERT_TRUE(dialogs.opened);
  EXPECT_FALSE(dialogs.opened->multiple);
  EXPECT_FALSE(dialogs.opened->directory);

  dialogs.paths = {"/home/creator/a.png", "/home/creator/b \"2\".png"};
  // Unknown option keys such as x are ignored. The two paths come back as a JSON array, with the
  // embedded quotes escaped.
  Answer many = call("shell:dialog|open",
                     R"({"options":{"multiple":true,"filters":[{"name":"Images","extensions":["png","jpg"]}],"x":1}})");
  EXPECT_EQ(many.text, R"(["/home/creator/a.png","/home/creator/b \"2\".png"])");
  ASSERT_EQ(dialogs.opened->filters.size(), 1u);
  EXPECT_EQ(dialogs.opened->filters[0].name, "Images");
  EXPECT_EQ(dialogs.opened->filters[0].extensions, (std::vector<std::string>{"png", "jpg"}));

  dialogs.paths = {"/home/creator/episodes"};
  // A single path answers as a bare JSON string rather than a one-element list.
  Answer folder = call("shell:dialog|open", R"({"options":{"directory":true}})");
  EXPECT_EQ(folder.text, R"("/home/creator/episodes")");
  EXPECT_TRUE(dialogs.opened->directory);

  // A path that is not valid UTF-8 cannot go into the JSON answer, so the call fails instead of
  // answering.
  dialogs.paths = {std::string("/tmp/\xff.png")};
  Answer bad_path = call("shell:dialog|open", "{}");
  EXPECT_FALSE(bad_path.ok);
  EXPECT_EQ(bad_path.text, "JSON error: path contains invalid UTF-8 characters");

  // A wrongly typed option is refused during argument parsing; only the start of the message is
  // fixed.
  Answer bad = call("shell:dialog|open", R"({"options":{"multiple":"yes"}})");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.text.rfind("invalid args `options` for command `shell:dialog|open`: invalid type: string", 0), 0u)
      << bad.text;
}

TEST_F(ShellCommands, SaveDialogTakesTheDefaultPathAndFilters) {
  dialogs.paths = {"/home/creator/My-Story.quorvane"};
  Answer saved = call("shell:dialog|save",
                      R"({"options":{"defaultPath":"My-Story.quorvane","filters":[{"name":"Project","extensions":["quorvane"]}]}})");
  EXPECT_TRUE(saved.ok);
  EXPECT_EQ(saved.text, R"("/home/creator/My-Story.quorvane")");
  ASSERT_TRUE(dialogs.saved);
  EXPECT_EQ(dialogs.saved->default_path, "My-Story.quorvane");
  dialogs.paths = {};
  EXPECT_EQ(call("shell:dialog|save", R"({"options":{}})").text, "null");
  // Unlike open, save requires the options key. An empty options object is enough, and it answers
  // null when no path is chosen.
  EXPECT_EQ(call("shell:dialog|save", "{}").text,
            "invalid args `options` for command `shell:dialog|save`: command shell:dialog|save missing required key "
            "options");
}

TEST_F(ShellCommands, MessageDialogAnswersThePressedButtonsLabel) {
  struct Case {
    const char* args;
    std::optional<size_t> press;
    const char* answer;
  };
  // Preset button sets answer with their own labels. Custom sets answer with the labels given. In
  // these cases a closed dialog answers the cancel-side label, or the only label for OkCustom.
  const Case cases[] = {
      {R"({"message":"Saved."})", 0, R"("Ok")"},
      {R"({"message":"Delete?","buttons":"OkCancel"})", 0, R"("Ok")"},
      {R"({"message":"Delete?","buttons":"OkCancel"})", std::nullopt, R"("Cancel")"},
      {R"({"message":"Go?","buttons":"YesNo"})", std::nullopt, R"("No")"},
      {R"({"message":"Spend?","title":"Approve Cloud Render cost","kind":"warning",)"
       R"("buttons":{"OkCancelCustom":["Create Pod","Use local / stop"]}})",
       0, R"("Create Pod")"},
      {R"({"message":"Spend?","buttons":{"OkCancelCustom":["Create Pod","Use local / stop"]}})", std::nullopt,
       R"("Use local / stop")"},
      {R"({"message":"Keep?","buttons":{"YesNoCancelCustom":["Keep","Drop","Back"]}})", 1, R"("Drop")"},
      {R"({"message":"Note","buttons":{"OkCustom":"Understood"}})", std::nullopt, R"("Understood")"},
  };
  for (const auto& c : cases) {
    dialogs.press = c.press;
    Answer a = call("shell:dialog|message", c.args);
    EXPECT_TRUE(a.ok) << c.args << " " << a.text;
    EXPECT_EQ(a.text, c.answer) << c.args;
  }
  // shown holds the options of the last case, which had no title, so the optional title stays
  // empty.
  ASSERT_TRUE(dialogs.shown);
  EXPECT_EQ(dialogs.shown->message, "Note");
  EXPECT_FALSE(dialogs.shown->title);

  dialogs.press = 0;
  // When title and kind are given, they pass through to the dialog options.
  call("shell:dialog|message", R"({"message":"Spend?","title":"Approve Cloud Render cost","kind":"warning"})");
  EXPECT_EQ(dialogs.shown->title, "Approve Cloud Render cost");
  EXPECT_EQ(dialogs.shown->kind, webview::MessageKind::warning);
}

TEST_F(ShellCommands, MessageDialogRefusesBadArgumentsBeforeShowingAnything) {
  struct Case {
    const char* args;
    const char* text;
  };
  // The first three cases pin whole messages, including the lists of accepted kinds and button
  // variants. The rest only need the invalid-args prefix: a custom label list of the wrong length,
  // a variant that is not accepted, and a non-string message.
  const Case cases[] = {
      {R"({})",
       "invalid args `message` for command `shell:dialog|message`: command shell:dialog|message missing required key "
       "message"},
      {R"({"message":"x","kind":"fatal"})",
       "invalid args `kind` for command `shell:dialog|message`: unknown variant `fatal`, expected one of `info`, "
       "`warning`, `error`"},
      {R"({"message":"x","buttons":"Maybe"})",
       "invalid args `buttons` for command `shell:dialog|message`: unknown variant `Maybe`, expected one of `Ok`, "
       "`OkCancel`, `YesNo`, `YesNoCancel`, `OkCustom`, `OkCancelCustom`, `YesNoCancelCustom`"},
      {R"({"message":"x","buttons":{"OkCancelCustom":["only one"]}})", nullptr},
      {R"({"message":"x","buttons":{"YesNoCustom":["y","n"]}})", nullptr},
      {R"({"message":5})", nullptr},
  };
  for (const auto& c : cases) {
    Answer a = call("shell:dialog|message", c.args);
    EXPECT_FALSE(a.ok) << c.args;
    if (c.text != nullptr) {
      EXPECT_EQ(a.text, c.text);
    } else {
      EXPECT_EQ(a.text.rfind("invalid args `", 0), 0u) << a.text;
    }
  }
  // None of the bad calls reached the dialog service.
  EXPECT_FALSE(dialogs.shown);
}

TEST_F(ShellCommands, ArgumentsThatAreNotJsonAreRefused) {
  // Two hundred nested empty arrays are refused with the not-JSON message instead of reaching the
  // command.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  Answer a = call("health", deep);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text.rfind("Command health was sent arguments that are not JSON: ", 0), 0u) << a.text;
}

}  // namespace
}  // namespace qv::shell
