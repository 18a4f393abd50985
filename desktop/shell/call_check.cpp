/*
 * Decides whether a page's call may run and passes a permitted one to the invoke handler. It keeps
 * no state: hand_over joins the checks, which run in the order label, main frame address,
 * permission and stop at the first that fails.
 */
#include "desktop/shell/call_check.hpp"

#include <algorithm>

#include "desktop/src/config/permissions.hpp"


namespace corvanel::desktop {

// The length check comes first, so the character loop sees twelve characters: "w-00ff00ff00ff"
// passes, "w-00FF00FF00FF" does not.
bool app_window_label(std::string_view label) {
  if (label.size() != 14 || !label.starts_with("w-")) return false;
  return std::all_of(label.begin() + 2, label.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool command_permitted(std::string_view label, std::string_view command, bool automation) {
  if (automation && command == kAutomationCommand) return app_window_label(label);
  return permissions::permitted(command, label);
}

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

bool call_allowed(std::string_view label, std::string_view main_frame_uri, std::string_view command,
                  bool automation) {
  return app_window_label(label) && main_frame_uri.starts_with(kAppOrigin) &&
         command_permitted(label, command, automation);
}

bool hand_over(std::string_view main_frame_uri, Call call, const std::function<bool(Call)>& invoke_handler,
               bool automation) {
  if (!call_allowed(call.window, main_frame_uri, call.name, automation)) return false;
  // The call is moved into the handler, so the answer function and the name are copied out
  // beforehand for the case where the handler returns false.
  auto answer = call.answer;
  std::string name = call.name;
  if (!invoke_handler(std::move(call))) answer(Answer::failure(boost::json::string(not_found_text(name))));
  return true;
}

}  // namespace corvanel::desktop
