#pragma once
// The command dispatcher: matches a page call's name against the 42 commands, reads the command's
// parameters in table order, runs its body (quick commands on the calling thread, the others as a
// task of the runtime) and answers the call's resolver exactly once.
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "apps/desktop/bridge/bodies.h"
#include "apps/desktop/bridge/page_call.h"

namespace qv::bridge {

enum class CommandMode {
  quick,  // arguments read, body run and answer given before dispatch_command returns
  task,   // the call moves into a runtime task that reads the arguments on its first run
};

struct CommandInfo {
  std::string_view name;
  CommandMode mode;
  bool takes_app;                          // the application handle comes first
  std::span<const std::string_view> keys;  // page parameter keys, in reading order
};

// The 42 commands in table order (rows 1-11 quick, 12-42 tasks).
std::span<const CommandInfo> command_table();
// Exact, case-sensitive, whole-name match; allocates nothing. nullptr when no command has the name.
const CommandInfo* find_command(std::string_view name);

// Takes the call when its name is one of the 42 commands and returns true: the call is then
// answered (quick) or owned by a task that will answer it. Returns false when no command has the
// name; the call is then left untouched and the caller answers it (command_not_found_text).
// Every member of `bodies` must be set (unavailable_bodies() gives placeholders).
// A body that throws, or a task that ends without answering, is answered with the rejection
// "{command} failed unexpectedly". Safe to call from any thread.
bool dispatch_command(const CommandBodies& bodies, PageCall&& call);

// "Command {} not found" with the name as sent.
std::string command_not_found_text(std::string_view name);

// dispatch_command, and the not-found rejection when no command took the call.
void handle_page_call(const CommandBodies& bodies, PageCall call);

// The window shell's command handler: dispatch_command over these bodies (an unset member answers
// with the placeholder of its subsystem).
using CommandHandler = std::function<bool(PageCall&&)>;
CommandHandler make_command_handler(CommandBodies bodies);

}  // namespace qv::bridge
