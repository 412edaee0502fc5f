/*
 * Converts one web view call into a dispatcher call and routes it. The resolver maps a reply to
 * the responder's resolve and any other kind to reject. Arguments that fail to parse as JSON are
 * rejected before any routing.
 */
#include "apps/desktop/shell/page_calls.h"

#include "apps/desktop/core/fill.h"
#include "apps/desktop/json/json.h"

namespace qv::shell {

void route_page_call(const ApplicationContext& context, DialogService& dialogs,
                     const bridge::CommandHandler& handler, webview::PageCall call) {
  bridge::Resolver resolver([responder = call.responder](bridge::AnswerKind kind, std::string text) {
    if (kind == bridge::AnswerKind::reply) {
      responder.resolve(std::move(text));
    } else {
      responder.reject(std::move(text));
    }
  });

  bridge::Payload payload;
  if (call.bytes) {
    payload = bridge::RawBytes{std::move(*call.bytes)};
  } else {
    auto tree = json::read_from_json_text<json::Value>(call.args_json);
    if (!tree) {
      resolver.reject(qv::fill("Command {} was sent arguments that are not JSON: {}", call.name, tree.error().text()));
      return;
    }
    payload = std::move(*tree);
  }

  bridge::PageCall page{call.name, std::move(payload), bridge::AppHandle{}, resolver};
  // Names with the shell prefix never reach the handler, so an ungranted shell name is refused as
  // not allowed rather than reported as not found.
  if (call.name.starts_with(kShellCommandPrefix)) {
    run_shell_command(context, dialogs, std::move(page), call.window_label, call.origin);
    return;
  }
  if (!handler || !handler(std::move(page))) resolver.reject(bridge::command_not_found_text(call.name));
}

}  // namespace qv::shell
