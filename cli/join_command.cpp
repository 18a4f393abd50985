#include "cli/join_command.hpp"

#include <algorithm>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "base/process.hpp"
#include "cli/attach_session.hpp"
#include "cli/client_profile.hpp"
#include "cli/output.hpp"
#include "cli/runtime.hpp"
#include "core/noise.hpp"
#include "core/utf8.hpp"
#include "device/relay_dial.hpp"

namespace corvanel::cli {
namespace {

namespace json = boost::json;

const char* const kUsage = "usage: corvanel join '<code>' [--name <device name>] [--profile <file>]";
const char* const kNotAccepted =
    "the computer did not accept the code: it has expired, was already used, or was withdrawn. Run `corvanel pair` "
    "there again";
const char* const kUnnamedComputer = "the computer";

std::optional<std::string> option_after(const std::vector<std::string>& args, std::string_view name) {
  auto found = std::find(args.begin(), args.end(), name);
  if (found == args.end() || found + 1 == args.end()) return std::nullopt;
  return *(found + 1);
}

std::string device_name() {
  base::ProcessSpec plan;
  plan.argv = {"hostname"};
  plan.time_limit = std::chrono::seconds(10);
  auto output = base::run_process_blocking(plan);
  return device_name_of_host(output ? output->stdout_bytes : std::string());
}

}  // namespace

std::string device_name_of_host(std::string_view hostname_output) {
  std::string text = utf8::decode_lossy(hostname_output);
  std::string_view name = utf8::trim(text);
  while (name.ends_with(".local")) name.remove_suffix(6);
  return name.empty() ? "corvanel cli" : std::string(name);
}

std::string computer_name(const json::value& hello_data) {
  const json::object* object = hello_data.if_object();
  const json::value* host = object ? object->if_contains("host") : nullptr;
  return host && host->is_string() ? utf8::shown(host->get_string()) : std::string(kUnnamedComputer);
}

boost::asio::awaitable<Result<std::string>> join_handshake(const RelayWay& way, const pairing::Claim& claim) {
  RelayDevice device;
  auto session = co_await device.dial(way, claim.encode());
  if (!session) {
    if (std::holds_alternative<net::RelayError::Rejected>(session.error().kind)) co_return fail(kNotAccepted);
    co_return fail(net::relay_error_text(session.error()));
  }
  auto data = co_await control_request(*session, device.clock(), "hello", {});
  if (!data) co_return data.error();
  co_return computer_name(*data);
}

Result<void> join_command(const std::vector<std::string>& args) {
  if (args.size() < 2 || args[1].starts_with("--")) return fail(kUsage);
  auto offer = pairing::parse_pairing_uri(args[1]);
  if (!offer) return fail(pairing::pairing_code_error(offer.error()));
  // The host id goes into the relay's URL as it stands.
  if (!device::is_simple_id(offer->host)) return fail(pairing::pairing_code_error(pairing::Error::field('h')));
  std::filesystem::path profile_path = option_after(args, "--profile").value_or(default_profile_path().string());
  std::string name = option_after(args, "--name").value_or(std::string());
  if (!option_after(args, "--name")) name = device_name();

  RelayWay way{offer->relay, offer->host, offer->token, offer->host_key, {}};
  // The same device across repeated joins into one profile.
  if (auto known = read_profile(profile_path)) {
    way.device_key = known->device_key;
  } else {
    auto fresh = noise::Keypair::generate();
    if (!fresh) return fail(fresh.error().message());
    way.device_key = fresh->private_key;
  }
  pairing::Claim claim{offer->secret, name};

  auto host_name = run_on_runtime([&] { return join_handshake(way, claim); },
                                  Result<std::string>(fail("the join failed unexpectedly")));
  if (!host_name) return host_name.error();
  ClientProfile profile{way.relay, way.host_id, way.dial_token, way.device_key, way.host_key};
  auto written = write_profile(profile_path, profile, *host_name);
  if (!written) return written;
  return write_stdout("paired with " + *host_name + "\nnext: corvanel attach --profile " + profile_path.string() +
                      " --list\n");
}

}  // namespace corvanel::cli
