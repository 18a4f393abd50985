#include "daemon/serving/events.hpp"

#include <set>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "base/blocking.hpp"
#include "core/hex.hpp"
#include "corvanel/version.hpp"
#include "daemon/host/devices.hpp"
#include "daemon/context/host_context.hpp"
#include "daemon/records/home.hpp"
#include "daemon/serving/reply.hpp"

namespace corvanel::daemon {

namespace json = boost::json;

namespace {

json::object relay_status_value(HostContext& host) {
  json::object relay;
  const auto* places = host.places.get();
  net::RelayStatus status = places != nullptr ? (*places)->relay_status() : net::RelayStatus{};
  relay["configured"] = places != nullptr;
  relay["connected"] = status.connected;
  relay["error"] = status.error;
  // The relay link keeps no such mark: a computer the relay dropped shows
  // its refusal in `error`.
  relay["removed"] = false;
  return relay;
}

boost::asio::awaitable<json::array> devices_value(HostContext& host) {
  json::array list;
  const HomeSlot* slot = host.home.get();
  if (slot == nullptr) co_return list;
  auto read = [paths = slot->paths] { return load_devices(paths); };
  auto devices = co_await base::run_blocking(std::move(read));
  if (!devices) co_return list;
  std::set<std::string> open;
  for (const auto& [key, counts] : host.presence->snapshot()) open.insert(hex::encode(key));
  for (const auto& device : *devices) {
    json::object entry;
    entry["key"] = device.public_key;
    entry["name"] = device.name;
    entry["until"] = device.until;
    entry["here"] = open.count(device.public_key) > 0;
    list.push_back(std::move(entry));
  }
  co_return list;
}

}  // namespace

boost::asio::awaitable<json::value> computer_status(HostContext& host) {
  json::array devices = co_await devices_value(host);
  json::object status;
  status["version"] = kVersion;
  status["relay"] = relay_status_value(host);
  status["devices"] = std::move(devices);
  KeepAwakeReport awake = keep_awake_report(host);
  status["awake"] = records::awake_mode_name(awake.awake);
  status["holding"] = awake.holding;
  co_return status;
}

boost::asio::awaitable<bool> publish_local_status(HostContext& host) {
  if (host.local_feed.receiver_count() == 0) co_return false;
  json::value local = co_await computer_status(host);
  json::object event;
  event["ev"] = "local";
  event["local"] = std::move(local);
  co_return host.local_feed.publish(json_text(event));
}

void publish_terms(HostContext& host, json::array rows, std::uint64_t build) {
  json::object event;
  event["ev"] = "terms";
  event["complete"] = true;
  event["terms"] = std::move(rows);
  host.terms_feed.publish_build(json_text(event), build);
}

}  // namespace corvanel::daemon
