/*
 * Reduces the daemon's terminal list to the rows worth showing and stores the combined view in a
 * watched value. The list is read leniently: a row of the wrong shape is skipped and the rest are
 * still used.
 */
#include "device/local_daemon_view.hpp"

#include <string_view>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace corvanel::device {

namespace json = boost::json;

namespace {

const json::value* member_of(const json::object& object, std::string_view name) { return object.if_contains(name); }

}  // namespace

std::vector<AttentionTerm> attention_terms(const json::value& terms) {
  std::vector<AttentionTerm> attention;
  if (!terms.is_array()) return attention;
  for (const json::value& row : terms.get_array()) {
    if (!row.is_object()) continue;
    const json::object& term = row.get_object();
    const json::value* status = member_of(term, "status");
    const json::value* state = status && status->is_object() ? member_of(status->get_object(), "state") : nullptr;
    bool failed = state && state->is_string() && state->get_string() == "error";
    bool needs_person = failed || (state && state->is_string() && state->get_string() == "blocked");
    const json::value* running = member_of(term, "running");
    const json::value* dead = member_of(term, "dead");
    const json::value* id = member_of(term, "id");
    // A missing or non-bool `running` counts as not running, while on the next line a missing
    // `dead` counts as alive.
    if (!needs_person || !(running && running->is_bool() && running->get_bool())) continue;
    if (dead && dead->is_bool() && dead->get_bool()) continue;
    if (!(id && id->is_string() && !id->get_string().empty())) continue;
    const json::value* name = member_of(term, "name");
    // A row without a text name is still listed, with only the mark or an empty name.
    std::string shown = failed ? "\u26a0 " : "";
    if (name && name->is_string()) shown += name->get_string();
    attention.push_back(AttentionTerm{std::string(id->get_string()), std::move(shown)});
  }
  return attention;
}

bool publish_seen(base::WatchSender<Seen>& sender, Seen seen) {
  // Comparing and storing happen in one callback on the held value. The comparison includes
  // `link`, so an unchanged status from a new link is still published.
  return sender.send_if_modified([&seen](Seen& held) {
    if (held == seen) return false;
    held = std::move(seen);
    return true;
  });
}

}  // namespace corvanel::device
