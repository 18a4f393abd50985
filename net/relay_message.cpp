#include "net/relay_message.hpp"

#include <boost/json/parse.hpp>

#include "core/ascii.hpp"

namespace corvanel::net {
namespace {

constexpr std::size_t kConnIdLimit = 128;

namespace json = boost::json;

std::string_view type_of(const json::object& object) {
  const json::value* t = object.if_contains("t");
  return t != nullptr && t->is_string() ? std::string_view(t->get_string()) : std::string_view();
}

std::vector<std::string> string_elements(const json::object& object) {
  std::vector<std::string> places;
  const json::value* relays = object.if_contains("relays");
  if (relays == nullptr || !relays->is_array()) return places;
  for (const json::value& element : relays->get_array()) {
    if (element.is_string()) places.emplace_back(element.get_string());
  }
  return places;
}

}  // namespace

bool usable_conn_id(std::string_view conn) {
  if (conn.empty() || conn.size() > kConnIdLimit) return false;
  for (char c : conn) {
    if (!ascii::is_alnum(c) && c != '.' && c != '_' && c != '~' && c != '-') return false;
  }
  return true;
}

RelayMessage read_relay_text(std::string_view text) {
  if (text.size() > kRelayMessageLimit) return {RelayMessage::Ignored{"ignored a relay message larger than 1 MiB"}};
  json::error_code failed;
  json::value value = json::parse(text, failed);
  if (failed) return {RelayMessage::ForResults{nullptr}};
  if (const json::object* object = value.if_object()) {
    const std::string_view type = type_of(*object);
    if (type == "relays") return {RelayMessage::Relays{string_elements(*object)}};
    if (type == "incoming") {
      const json::value* conn = object->if_contains("conn");
      if (conn == nullptr || !conn->is_string()) return {RelayMessage::Ignored{"ignored a dial without a connection id"}};
      if (!usable_conn_id(conn->get_string())) {
        return {RelayMessage::Ignored{"ignored a dial with an unusable connection id"}};
      }
      return {RelayMessage::Incoming{std::string(conn->get_string())}};
    }
  }
  return {RelayMessage::ForResults{std::move(value)}};
}

RelayMessage read_relay_close(std::string_view reason) {
  return {RelayMessage::Closed{reason.starts_with("replaced")}};
}

}  // namespace corvanel::net
