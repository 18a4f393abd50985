/*
 * Turns parsed JSON from the daemon into the typed values of a Seen, and publishes them. The
 * status record is read strictly: read_local walks the tree through Fields, and the first missing
 * or mistyped field ends the read with an error that carries its path. The terminal rows are read
 * leniently: attention_terms passes over a row that does not fit and goes on to the next. The
 * readers copy strings out of the JSON, so their results do not depend on it afterwards, while
 * Fields and the helpers that return pointers still do.
 */
#include "device/seen.hpp"

#include <array>
#include <string_view>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace corvanel::device {

namespace json = boost::json;

namespace {

// The switch has no default, so a compiler can warn when a kind is left out; the last return
// serves a value outside the enumerators.
std::string_view kind_name(const json::value& value) {
  switch (value.kind()) {
    case json::kind::null:
      return "null";
    case json::kind::bool_:
      return "boolean";
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_:
      return "number";
    case json::kind::string:
      return "string";
    case json::kind::array:
      return "sequence";
    case json::kind::object:
      return "map";
  }
  return "value";
}

// Reads the fields of one object; `where` is the path of the object itself.
class Fields {
 public:
  // Keeps a reference to the object, which must outlive this reader, but its own copy of the path.
  Fields(const json::object& object, std::string where) : object_(object), where_(std::move(where)) {}

  // A member that is present but null is found here and fails later on its type: `"relay": null`
  // gives "invalid type: null, expected a map at `relay`". The pointer leads into the object and
  // is never null on success.
  Result<const json::value*> member(std::string_view name) const {
    const json::value* value = object_.if_contains(name);
    if (value == nullptr) return fail("missing field `" + path(name) + "`");
    return value;
  }

  Result<std::string> text(std::string_view name) const {
    auto value = member(name);
    if (!value) return std::move(value).error();
    if (!(*value)->is_string()) return wrong(**value, "a string", name);
    return std::string((*value)->get_string());
  }

  Result<bool> flag(std::string_view name) const {
    auto value = member(name);
    if (!value) return std::move(value).error();
    if (!(*value)->is_bool()) return wrong(**value, "a boolean", name);
    return (*value)->get_bool();
  }

  // The parser stores a whole number as int64 when it fits and as uint64 only above that range, so
  // both kinds have to be taken. -1 is refused, and so is 5.0, which is held as a double.
  Result<std::uint64_t> count(std::string_view name) const {
    auto value = member(name);
    if (!value) return std::move(value).error();
    if ((*value)->is_uint64()) return (*value)->get_uint64();
    if ((*value)->is_int64() && (*value)->get_int64() >= 0) return static_cast<std::uint64_t>((*value)->get_int64());
    return wrong(**value, "a non-negative whole number", name);
  }

  Error wrong(const json::value& found, std::string_view expected, std::string_view name) const {
    return Error{"invalid type: " + std::string(kind_name(found)) + ", expected " + std::string(expected) + " at `" +
                 path(name) + "`"};
  }

  // With `where_` "relay" and name "error" this gives "relay.error"; at the root, where the path
  // is empty, the bare name.
  std::string path(std::string_view name) const {
    return where_.empty() ? std::string(name) : where_ + "." + std::string(name);
  }

 private:
  const json::object& object_;
  std::string where_;
};

// The root has no path to name, so an empty `where` leaves out the " at" part of the message.
Result<const json::object*> object_at(const json::value& value, const std::string& where) {
  if (value.is_object()) return &value.get_object();
  std::string at = where.empty() ? std::string() : " at `" + where + "`";
  return fail("invalid type: " + std::string(kind_name(value)) + ", expected a map" + at);
}

// The fields are checked one after another, so with several bad ones the error names the first in
// this order. Members not asked for are ignored.
Result<Relay> read_relay(const json::value& value, const std::string& where) {
  auto object = object_at(value, where);
  if (!object) return std::move(object).error();
  Fields fields(**object, where);
  auto configured = fields.flag("configured");
  if (!configured) return std::move(configured).error();
  auto connected = fields.flag("connected");
  if (!connected) return std::move(connected).error();
  auto error = fields.text("error");
  if (!error) return std::move(error).error();
  auto removed = fields.flag("removed");
  if (!removed) return std::move(removed).error();
  return Relay{*configured, *connected, std::move(*error), *removed};
}

Result<DeviceSeen> read_device(const json::value& value, const std::string& where) {
  auto object = object_at(value, where);
  if (!object) return std::move(object).error();
  Fields fields(**object, where);
  auto name = fields.text("name");
  if (!name) return std::move(name).error();
  auto here = fields.flag("here");
  if (!here) return std::move(here).error();
  auto key = fields.text("key");
  if (!key) return std::move(key).error();
  auto until = fields.count("until");
  if (!until) return std::move(until).error();
  return DeviceSeen{std::move(*name), *here, std::move(*key), *until};
}

// read_awake's error text spells these names out by hand, so a new name has to be added there as
// well as here, and the array size raised.
constexpr std::array<std::pair<std::string_view, Awake>, 3> kAwakeNames{
    {{"off", Awake::off}, {"working", Awake::working}, {"plugged", Awake::plugged}}};

Result<Awake> read_awake(const Fields& fields) {
  auto value = fields.member("awake");
  if (!value) return std::move(value).error();
  if (!(*value)->is_string()) return fields.wrong(**value, "a string", "awake");
  // A view into the JSON string, with no copy; it serves for the comparison and the error text
  // while the value is alive.
  std::string_view name = (*value)->get_string();
  for (const auto& [known, awake] : kAwakeNames) {
    if (name == known) return awake;
  }
  return fail("unknown variant `" + std::string(name) + "`, expected one of `off`, `working`, `plugged` at `awake`");
}

const json::value* member_of(const json::object& object, std::string_view name) { return object.if_contains(name); }

}  // namespace

// All or nothing: a record that fails part way yields the error alone, never a half-filled Local.
Result<Local> read_local(const json::value& value) {
  auto object = object_at(value, "");
  if (!object) return std::move(object).error();
  Fields fields(**object, "");
  Local local;
  auto version = fields.text("version");
  if (!version) return std::move(version).error();
  local.version = std::move(*version);
  auto relay_value = fields.member("relay");
  if (!relay_value) return std::move(relay_value).error();
  auto relay = read_relay(**relay_value, "relay");
  if (!relay) return std::move(relay).error();
  local.relay = std::move(*relay);
  auto devices = fields.member("devices");
  if (!devices) return std::move(devices).error();
  if (!(*devices)->is_array()) return fields.wrong(**devices, "a sequence", "devices");
  const json::array& list = (*devices)->get_array();
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The index goes into the path, so a bad key in the third device is reported at
    // `devices[2].key`.
    auto device = read_device(list[i], "devices[" + std::to_string(i) + "]");
    if (!device) return std::move(device).error();
    local.devices.push_back(std::move(*device));
  }
  auto awake = read_awake(fields);
  if (!awake) return std::move(awake).error();
  local.awake = *awake;
  auto holding = fields.flag("holding");
  if (!holding) return std::move(holding).error();
  local.holding = *holding;
  return local;
}

// Never fails. Each lookup may give null and each use checks for that and for the type first, so a
// malformed row is skipped without losing those after it. Rows with the same id are all kept.
std::vector<AttentionTerm> attention_terms(const json::array& terms) {
  std::vector<AttentionTerm> attention;
  for (const json::value& row : terms) {
    if (!row.is_object()) continue;
    const json::object& term = row.get_object();
    const json::value* status = member_of(term, "status");
    // A status that is missing or not an object leaves `state` null, which counts as not needing
    // the person.
    const json::value* state = status && status->is_object() ? member_of(status->get_object(), "state") : nullptr;
    bool needs_person = state && state->is_string() && (state->get_string() == "error" || state->get_string() == "blocked");
    const json::value* running = member_of(term, "running");
    const json::value* dead = member_of(term, "dead");
    const json::value* id = member_of(term, "id");
    if (!needs_person || !(running && running->is_bool() && running->get_bool())) continue;
    // Only a boolean true drops the row; a `dead` that is missing or of another type leaves it in.
    if (dead && dead->is_bool() && dead->get_bool()) continue;
    if (!(id && id->is_string() && !id->get_string().empty())) continue;
    const json::value* name = member_of(term, "name");
    // A row without a usable name is still kept, with an empty one, since the id is what it must
    // have.
    std::string shown = name && name->is_string() ? std::string(name->get_string()) : std::string();
    attention.push_back(AttentionTerm{std::string(id->get_string()), std::move(shown)});
  }
  return attention;
}

// The callback's return value tells the sender whether the held value changed. The comparison has
// to come before the move, which empties `seen`. The order of the lists counts: the same terminals
// in another order are a change.
void publish_seen(base::WatchSender<Seen>& sender, Seen seen) {
  sender.send_if_modified([&seen](Seen& held) {
    if (held == seen) return false;
    held = std::move(seen);
    return true;
  });
}

}  // namespace corvanel::device
