/*
 * Runs the pairing as one straight line: check the code, dial with a key made for this call, ask
 * the computer for its name and relays, then store record and key. A failure up to the dial
 * returns with nothing stored; after it, a failed hello is passed over.
 */
#include "desktop/src/remote/add.hpp"

#include <boost/json/object.hpp>

#include "core/hex.hpp"
#include "core/pairing.hpp"
#include "core/utf8.hpp"

namespace corvanel::desktop {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

constexpr std::string_view kUnnamed = "computer";

// A failed hello, one that is no object and one whose host is missing or no string all get
// kUnnamed.
std::string hello_name(const Result<json::value>& hello) {
  const json::object* data = hello ? hello->if_object() : nullptr;
  const json::value* host = data ? data->if_contains("host") : nullptr;
  if (host == nullptr || !host->is_string()) return std::string(kUnnamed);
  return std::string(host->get_string());
}

}  // namespace

asio::awaitable<Result<MachineEntry>> remote_add(Reach& reach, EventSender& events, std::string code) {
  std::string device_name = co_await reach.device_name();
  auto offer = pairing::Offer::parse(utf8::trim(code));
  if (!offer) co_return fail(pairing::pairing_code_error(offer.error()));
  // Refused before the dial, so the code is not claimed.
  if (offer->host.starts_with("team.")) co_return fail(std::string(kTeamNeedsAccount));
  auto keys = noise::Keypair::generate();
  if (!keys) co_return fail(keys.error().message());
  pairing::Claim claim{offer->secret, std::move(device_name)};
  device::DialTarget target{offer->relay, offer->host, offer->token, claim.encode(), keys->private_key,
                            offer->host_key};
  auto dialed = co_await hello_timeout(reach, target, {});
  if (!dialed) co_return dialed.error();
  auto hello = co_await control_hello(dialed->session, reach.clock);
  // The session served only for the hello.
  dialed->session.close_session();
  Machine machine{.id = offer->host,
                  .name = hello_name(hello),
                  .relays = merge_relays(dialed->relay, hello ? *hello : json::value(nullptr)),
                  .dialToken = offer->token,
                  .hostKey = hex::encode(ByteView(offer->host_key))};
  // Copied before machine is moved into the store.
  MachineEntry entry{machine.id, machine.name};
  auto stored = co_await reach.machines.store_paired_machine(std::move(machine), keys->private_key);
  if (!stored) co_return fail(std::string(kCodeUsed) + stored.error().message);
  events.send_event_to_all("machines-changed", nullptr);
  co_return entry;
}

}  // namespace corvanel::desktop
