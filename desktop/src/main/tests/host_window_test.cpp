// This computer as a host, from the real page of the real corvanel-desktop
// (WebDriver under Xvfb): a copy of the program in a folder of its own
// beside the three programs it ships, the fake systemctl of
// tests/support/service-fakes starting the real corvaneld from the home's
// bin, and the relay stand-in in this process.

#include <gtest/gtest.h>

#include <filesystem>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "daemon/host/config.hpp"
#include "desktop/src/enable/tests/service_home.hpp"
#include "tests/support/relay_standin.hpp"
#include "tests/support/webdriver_client.hpp"

namespace corvanel::desktop {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using corvanel::testing::RelayStandin;
using corvanel::testing::RelayStandinOptions;
using daemon::testing::read_file;
using testing::ServiceHome;
using corvanel::testing::WebDriverClient;
using corvanel::testing::WebDriverServer;

const fs::path kDesktop = CORVANEL_DESKTOP_BINARY;

// One call from the page, as its bridge makes it: {reply} or {threw}.
constexpr std::string_view kCall =
    "const [cmd, args, done] = arguments;"
    "window.webkit.messageHandlers.corvanel.postMessage({cmd, args})"
    ".then((v) => done({reply: v}), (e) => done({threw: e}))";

json::value reply(std::string_view text) { return json::value{{"reply", json::parse(text)}}; }

// The app as it is shipped: the program with corvaneld, corvanel and tmux
// beside it, which is where local_start and enable take them from.
fs::path shipped_app(const ServiceHome& s) {
  fs::path folder = s.daemon.output("shipped");
  fs::create_directories(folder);
  fs::copy_file(kDesktop, folder / "corvanel-desktop");
  for (const char* name : {"corvaneld", "corvanel", "tmux"}) fs::copy_file(s.app() / name, folder / name);
  return folder / "corvanel-desktop";
}

// local_start from the page starts the daemon through the service manager;
// shell_state then names the service ours; enable, on a computer already
// configured, restarts it and answers only once the app's daemon watch has
// seen the daemon with its relay connected.
TEST(DesktopHost, LocalStartFromThePageStartsTheDaemonAndTheWatchSeesIt) {
  ServiceHome s;
  daemon::testing::ScopedEnv english("CORVANEL_LANG", "en");
  RelayStandin relay{RelayStandinOptions{}};
  ASSERT_TRUE(daemon::save_config(s.paths(), daemon::Config{.relay = relay.url(),
                                                            .host_id = "host-1",
                                                            .host_token = "host-token",
                                                            .dial_token = "dial-token"}));
  const fs::path program = shipped_app(s);
  WebDriverServer server;
  WebDriverClient client(server.port());
  auto started = client.new_session(program, {"--automation"});
  ASSERT_TRUE(started) << started.error().message;
  ASSERT_TRUE(client.wait_for_script("return document.readyState", [](auto& v) { return v == "complete"; }));
  auto call = [&](std::string_view cmd, std::string_view args = "{}") {
    auto answer = client.execute_async(kCall, {json::string(cmd), json::parse(args)});
    return answer ? *answer : json::value(json::string("webdriver: " + answer.error().message));
  };

  EXPECT_EQ(call("local_host"), reply(R"({"hostKey":"","running":false})"));
  EXPECT_EQ(call("shell_state"),
            reply(R"({"place":"ok","signedIn":null,"configured":true,"team":false,"linked":false,)"
                  R"("service":"none","skipped":false,"bundled":"0.1.4","update":"leave"})"));

  EXPECT_EQ(call("local_start"), reply("null")) << read_file(s.log());
  const json::value host = call("local_host");
  ASSERT_TRUE(host.is_object() && host.as_object().contains("reply")) << json::serialize(host);
  EXPECT_EQ(host.at("reply").at("running"), true) << json::serialize(host);
  EXPECT_EQ(host.at("reply").at("hostKey").as_string().size(), 64u) << json::serialize(host);
  EXPECT_EQ(s.take_systemctl_calls(),
            "systemctl --user daemon-reload\nsystemctl --user stop corvaneld\nsystemctl --user enable --now corvaneld\n");
  EXPECT_EQ(call("shell_state"),
            reply(R"({"place":"ok","signedIn":null,"configured":true,"team":false,"linked":false,)"
                  R"("service":"ours","skipped":false,"bundled":"0.1.4","update":"leave"})"));

  const std::string config = read_file(s.daemon.file("config.json"));
  EXPECT_EQ(call("enable", R"({"linked":false})"), reply("null")) << read_file(s.log());
  EXPECT_TRUE(relay.state().connected("host-1"));
  // Configured already: the configuration is kept as it was.
  EXPECT_EQ(read_file(s.daemon.file("config.json")), config);
  EXPECT_TRUE(client.delete_session());
}

}  // namespace
}  // namespace corvanel::desktop
