// relay-standin: the relay stand-in as a program, for tests that cannot host
// the class (the web client's, in node). It prints its URL on the first line,
// then reads one command a line from standard input:
//   state                           one JSON line of what the relay holds now
//   drop-host <id>                  ends that computer's link without a close
//   close-pair <conn> <code> <why>  closes both links of a pair
//   quit                            ends it, as does the end of input
// The port given with --port can be taken again as soon as a run has ended.

#include <boost/json.hpp>
#include <boost/system/system_error.hpp>
#include <charconv>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "tests/support/relay_standin.hpp"

namespace {

using corvanel::testing::RelayStandin;
using corvanel::testing::RelayStandinOptions;
using corvanel::testing::RelayState;

constexpr const char* kUsage =
    "usage: relay-standin [--port N] [--host-token TOKEN] [--dial-token TOKEN]\n";

template <class Number>
std::optional<Number> number_of(std::string_view text) {
  Number value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<RelayStandinOptions> options_of(int argc, char** argv) {
  RelayStandinOptions options;
  for (int i = 1; i < argc; i += 2) {
    std::string_view name = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    std::string_view value = argv[i + 1];
    if (name == "--port") {
      auto port = number_of<std::uint16_t>(value);
      if (!port) return std::nullopt;
      options.port = *port;
    } else if (name == "--host-token") {
      options.host_token = value;
    } else if (name == "--dial-token") {
      options.dial_token = value;
    } else {
      return std::nullopt;
    }
  }
  return options;
}

boost::json::array list_of(const std::vector<std::string>& texts) {
  boost::json::array list;
  for (const auto& text : texts) list.emplace_back(text);
  return list;
}

std::string state_line(const RelayState& state) {
  boost::json::array registered;
  for (const auto& registration : state.registrations) registered.emplace_back(registration.host);
  return boost::json::serialize(boost::json::object{
      {"hosts", list_of(state.hosts)},
      {"registrations", std::move(registered)},
      {"dials", list_of(state.announced)},
      {"pending", state.pending_dials},
      {"pairs", state.pairs},
      {"refusals", state.refusals},
  });
}

// False when the line asks to quit.
bool obey(RelayStandin& relay, const std::string& line) {
  std::istringstream words(line);
  std::string command;
  words >> command;
  if (command.empty()) return true;
  if (command == "quit") return false;
  if (command == "state") {
    std::cout << state_line(relay.state()) << std::endl;
    return true;
  }
  if (command == "drop-host") {
    std::string host;
    if (words >> host) {
      relay.drop_host(host);
      return true;
    }
  } else if (command == "close-pair") {
    std::string conn, code, reason;
    words >> conn >> code;
    std::getline(words >> std::ws, reason);
    auto number = number_of<std::uint16_t>(code);
    if (!conn.empty() && number) {
      relay.close_pair(conn, *number, reason);
      return true;
    }
  }
  std::cerr << "relay-standin: cannot read the command \"" << line << "\"" << std::endl;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<RelayStandinOptions> options = options_of(argc, argv);
  if (!options) {
    std::cerr << kUsage;
    return 2;
  }
  std::optional<RelayStandin> relay;
  try {
    relay.emplace(*options);
  } catch (const boost::system::system_error& e) {
    std::cerr << "relay-standin: cannot listen on port " << options->port << ": " << e.code().message() << std::endl;
    return 1;
  }
  std::cout << relay->url() << std::endl;
  std::string line;
  while (std::getline(std::cin, line) && obey(*relay, line)) {
  }
  return 0;
}
