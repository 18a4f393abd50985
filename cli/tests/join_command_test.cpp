// `corvanel join`: its wrong uses and bad codes, refused before anything is
// dialled or written, and the device name taken from the hostname program.
#include "cli/join_command.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "cli/tests/tool_fixture.hpp"
#include "core/pairing.hpp"

namespace corvanel::cli::testing {
namespace {

// Checks which command lines and codes `corvanel join` refuses, and how it works out the names of
// this device and of the computer. code_with_host() makes a code in which only the host id varies,
// so a refusal can be put down to that id. The refusals go through the real tool; the two name
// functions are called directly.
std::string code_with_host(const std::string& host) {
  pairing::Offer offer;
  offer.relay = "ws://127.0.0.1:9";
  offer.host = host;
  offer.host_key.fill(1);
  offer.secret.fill(2);
  offer.token = "t";
  return pairing::format_pairing_uri(offer);
}

TEST(JoinCommand, WrongUseAndUnusableCodesWriteNothing) {
  TempHome home;
  const std::string usage = "corvanel: usage: corvanel join '<code>' [--name <device name>] [--profile <file>]\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // `--name box` supplies an option but no code, so it is wrong use as well. Host ids with a slash
  // or a blank are refused although the code itself was properly formatted.
  const Case cases[] = {
      {{"join"}, usage},
      {{"join", "--name", "box"}, usage},
      {{"join", "https://example.com/pair?v=1"}, "corvanel: not a pairing code\n"},
      {{"join", code_with_host("h/../../v1/host?host=x")}, "corvanel: the pairing code is incomplete or damaged (h)\n"},
      {{"join", code_with_host("h x")}, "corvanel: the pairing code is incomplete or damaged (h)\n"},
  };
  for (const auto& c : cases) {
    auto run = run_tool(home, c.args);
    EXPECT_EQ(run.status, 1) << c.args.back();
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
  // One look after all cases is enough, since they share this home and not even the folder may
  // appear.
  EXPECT_FALSE(std::filesystem::exists(home.paths().home));
}

TEST(JoinCommand, DeviceNameFromTheHostname) {
  // ".local" is taken off as often as it occurs at the end, while other endings such as ".lan"
  // stay. If nothing remains, the fixed name is used.
  const std::pair<std::string, std::string> cases[] = {
      {"mybox\n", "mybox"},
      {"  mybox.local\n", "mybox"},
      {"mybox.local.local", "mybox"},
      {"box.lan\n", "box.lan"},
      {".local\n", "corvanel cli"},
      {"", "corvanel cli"},
  };
  for (const auto& [output, name] : cases) EXPECT_EQ(device_name_of_host(output), name) << output;
}

TEST(JoinCommand, TheComputersNameFromItsHello) {
  // Control characters are dropped because the name is meant for a terminal: without its escape
  // character, "[2J" is plain text and clears no screen. Anything but a string under "host" gives
  // the fallback.
  const std::pair<const char*, std::string> cases[] = {
      {R"({"host":"box"})", "box"},
      {R"({"host":"bo\u001b[2J\u0007x\r\n"})", "bo[2Jx"},
      {R"({"host":7})", "the computer"},
      {R"({})", "the computer"},
      {"null", "the computer"},
      {R"(["box"])", "the computer"},
  };
  for (const auto& [data, name] : cases) EXPECT_EQ(computer_name(boost::json::parse(data)), name) << data;
}

}  // namespace
}  // namespace corvanel::cli::testing
