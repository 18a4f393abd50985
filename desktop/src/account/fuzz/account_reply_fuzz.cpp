// Feeds arbitrary bytes to what reads the account service's replies, as
// they arrive (a body parsed into a JSON value, a Set-Cookie value) and as
// the kept list is read back. What is accepted must hold what it promises.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <boost/json/parse.hpp>

#include "desktop/src/account/records.hpp"
#include "desktop/src/remote/machine.hpp"

using namespace corvanel;
using namespace corvanel::desktop;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  boost::system::error_code ec;
  boost::json::value body = boost::json::parse(text, ec);
  if (ec) body = nullptr;
  if (auto hosts = read_account_hosts(body)) {
    // The team rows come last, one for each of "teamHosts"; each id must
    // come apart again. (A personal id is the service's own and may begin
    // with anything.)
    const boost::json::object* fields = body.if_object();
    const boost::json::value* team = fields != nullptr ? fields->if_contains("teamHosts") : nullptr;
    std::size_t teams = team != nullptr && team->is_array() ? team->as_array().size() : 0;
    if (teams > hosts->size()) std::abort();
    for (std::size_t i = hosts->size() - teams; i < hosts->size(); ++i) {
      if (!split_machine_id((*hosts)[i].id)) std::abort();
    }
  }
  (void)read_answer<Way>(body);
  (void)read_answer<HostSetup>(body);
  (void)read_error_body(503, body);
  if (auto parts = split_machine_id(text)) {
    if (parts->role != "operator" && parts->role != "viewer") std::abort();
  }
  if (auto machines = read_machines_text(text)) {
    if (read_machines_text(machines_text(*machines)).value() != *machines) std::abort();
  }
  return 0;
}
