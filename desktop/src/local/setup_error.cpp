/*
 * Renders a setup failure in two forms, a JSON record for the pages and a single text for a
 * person. Both visit the same variant with one handler for each kind, so a kind added to
 * SetupError does not compile until both functions handle it. The JSON form passes its members
 * through a sorting helper, which keeps the output independent of the order they are written in
 * here.
 */
#include "desktop/src/local/setup_error.hpp"

#include <algorithm>
#include <vector>

#include <boost/json/object.hpp>

#include "core/overloaded.hpp"
#include "desktop/texts/ui_text.hpp"

namespace corvanel::desktop {

namespace {

// Members in byte order of their names, whatever order they were made in.
boost::json::object ordered(const boost::json::object& members) {
  // Pointers into `members`, which stays unchanged while they are in use. Boost.JSON objects keep
  // insertion order, so filling `out` in sorted order is enough: kind, why, log becomes kind, log,
  // why. Nested objects are not sorted.
  std::vector<const boost::json::key_value_pair*> sorted;
  for (const auto& member : members) sorted.push_back(&member);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->key() < b->key(); });
  boost::json::object out;
  for (const auto* member : sorted) out[member->key()] = member->value();
  return out;
}

}  // namespace

boost::json::value setup_error_json(const SetupError& error) {
  return std::visit(
      Overloaded{
          [](const SetupError::NeedSignIn&) { return ordered({{"kind", "needSignIn"}}); },
          [](const SetupError::Service& e) {
            // Built in steps because the account error is a nested value made by its own function.
            boost::json::object members{{"kind", "service"}};
            members["said"] = account_error_json(e.said);
            return ordered(members);
          },
          [](const SetupError::Copy& e) { return ordered({{"kind", "copy"}, {"why", e.why}}); },
          [](const SetupError::Start& e) { return ordered({{"kind", "start"}, {"why", e.why}, {"log", e.log}}); },
          [](const SetupError::Relay& e) { return ordered({{"kind", "relay"}, {"why", e.why}}); },
          [](const SetupError::Busy&) { return ordered({{"kind", "busy"}}); },
      },
      error.kind);
}

std::string setup_error_text(const SetupError& error) {
  return std::visit(Overloaded{
                        [](const SetupError::NeedSignIn&) {
                          return std::string(ui_text(ui_language(), UiKey::sign_in_first));
                        },
                        [](const SetupError::Service& e) {
                          // The service may give only a code; it then stands in, so that the text
                          // is not empty whenever either is there.
                          return e.said.message.empty() ? e.said.code : e.said.message;
                        },
                        [](const SetupError::Copy& e) { return e.why; },
                        [](const SetupError::Start& e) { return e.why + " (" + e.log + ")"; },
                        [](const SetupError::Relay& e) { return e.why; },
                        [](const SetupError::Busy&) { return std::string(ui_text(ui_language(), UiKey::in_progress)); },
                    },
                    error.kind);
}

}  // namespace corvanel::desktop
