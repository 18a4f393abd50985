// This computer as a host, from the real page of the real corvanel-desktop
// (WebDriver under Xvfb): a copy of the program in a folder of its own
// beside the three programs it ships, the fake systemctl of
// tests/support/service-fakes starting the real corvaneld from the home's
// bin, and the relay stand-in in this process. The account screens' test
// also has the account stand-in and the real secret store (--keyring).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "base/clock.hpp"
#include "base/task.hpp"
#include "core/hex.hpp"
#include "core/noise.hpp"
#include "core/pairing.hpp"
#include "daemon/host/config.hpp"
#include "daemon/host/pending_pairing.hpp"
#include "desktop/src/enable/tests/service_home.hpp"
#include "net/asio_byte_stream.hpp"
#include "net/hello_answer.hpp"
#include "tests/support/account_standin.hpp"
#include "tests/support/relay_standin.hpp"
#include "tests/support/webdriver_client.hpp"
#include "desktop/src/main/tests/window_waits.hpp"

namespace corvanel::desktop {
namespace {
using window_tests::eventually;
using window_tests::kThere;
using window_tests::kClick;

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace json = boost::json;
using corvanel::testing::AccountAnswer;
using corvanel::testing::AccountStandin;
using corvanel::testing::RelayStandin;
using corvanel::testing::RelayStandinOptions;
using daemon::testing::read_file;
using daemon::testing::write_file;
using namespace std::chrono_literals;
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
  WebDriverClient client(server);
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

  // The daemon answers a moment before it writes its pid file, by which
  // the restart below stops it; until then it would be left running.
  ASSERT_TRUE(eventually([&] { return !read_file(s.daemon.file("corvaneld.pid")).empty(); }));
  const std::string config = read_file(s.daemon.file("config.json"));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(call("enable", R"({"linked":false})"), reply("null")) << read_file(s.log());
  std::cout << "enable, from the restart to the new daemon seen with its relay: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count()
            << " ms\n";
  EXPECT_TRUE(relay.state().connected("host-1"));
  // Configured already: the configuration is kept as it was.
  EXPECT_EQ(read_file(s.daemon.file("config.json")), config);
  EXPECT_TRUE(client.delete_session());
}

// A daemon older than the one the app carries, under the home's own key:
// on attach.sock it greets every link, answers `local` with version 0.1.3
// and the list with no terminal, and keeps the link until it ends.
class OlderDaemon {
 public:
  explicit OlderDaemon(const fs::path& home) {
    fs::create_directories(home / "keys");
    write_file(home / "keys/host.json", R"({"private":")" + hex::encode(keys_.private_key) + R"(","public":")" +
                                            hex::encode(keys_.public_key) + "\"}");
    acceptor_.emplace(io_, asio::local::stream_protocol::endpoint((home / "attach.sock").string()));
    accepting_ = base::spawn(io_.get_executor(), accept_all(*this));
    thread_ = std::thread([this] { io_.run(); });
  }
  OlderDaemon(const OlderDaemon&) = delete;
  OlderDaemon& operator=(const OlderDaemon&) = delete;
  ~OlderDaemon() {
    io_.stop();
    thread_.join();
  }
  // Links that asked for the status.
  int asked() const { return asked_.load(); }

 private:
  static asio::awaitable<void> accept_all(OlderDaemon& self) {
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
      auto socket = co_await self.acceptor_->async_accept(asio::use_awaitable);
      self.links_.spawn(executor, serve(self, std::move(socket)));
    }
  }

  static asio::awaitable<void> serve(OlderDaemon& self, asio::local::stream_protocol::socket socket) {
    auto executor = co_await asio::this_coro::executor;
    auto [reader, writer] = net::detail::split_stream(std::move(socket));
    auto admit_all = [](const Key&, ByteView) { return true; };
    // The service manager's look at the socket says no hello.
    auto session = co_await net::answer_hello(executor, std::move(reader), std::move(writer),
                                              noise::StaticKey::from_private(self.keys_.private_key).value(),
                                              admit_all, self.clock_);
    if (!session) co_return;
    auto control = co_await session->accept_stream();
    if (!control) co_return;
    for (;;) {
      auto event = co_await control->stream.stream_recv();
      auto* data = event ? std::get_if<net::StreamData>(&*event) : nullptr;
      if (data == nullptr) co_return;
      control->stream.ack(data->bytes.size());
      json::value request = json::parse(std::string(data->bytes.begin(), data->bytes.end()));
      const json::value id = request.at("id");
      json::value answer;
      if (request.at("op") == "local") {
        ++self.asked_;
        answer = json::parse(R"({"version":"0.1.3","relay":{"configured":false,"connected":false,"error":""},)"
                             R"("devices":[],"awake":"off","holding":false})");
      } else {
        answer = json::array();
      }
      std::string reply = json::serialize(json::object{{"re", id}, {"ok", true}, {"data", answer}});
      if (!(co_await control->stream.stream_send(Bytes(reply.begin(), reply.end())))) co_return;
    }
  }

  noise::Keypair keys_ = noise::Keypair::generate().value();
  base::SystemClock clock_;
  asio::io_context io_{1};
  std::optional<asio::local::stream_protocol::acceptor> acceptor_;
  base::TaskSet links_;
  base::Task accepting_;
  std::atomic<int> asked_{0};
  std::thread thread_;
};

// The app started beside an older daemon of its own renews it once its
// watch has seen it: the programs copied into the home's bin and the
// service installed and started again.
TEST(DesktopHost, AnOlderDaemonOfOursIsRenewedOnceTheWatchSeesIt) {
  ServiceHome s;
  // Nothing starts: the older daemon stays and answers the service's look.
  daemon::testing::ScopedEnv no_start("CORVANEL_FAKE_START", "true");
  auto unit = daemon::service_file_of(s.paths(), (s.daemon.home() / "bin" / "corvaneld").string());
  ASSERT_TRUE(unit);
  fs::create_directories(unit->path.parent_path());
  write_file(unit->path, unit->text);
  OlderDaemon older(s.daemon.home());
  const fs::path program = shipped_app(s);
  WebDriverServer server;
  WebDriverClient client(server);
  auto started = client.new_session(program, {"--automation"});
  ASSERT_TRUE(started) << started.error().message;

  std::string calls;
  EXPECT_TRUE(eventually([&] {
    calls += s.take_systemctl_calls();
    return calls == "systemctl --user daemon-reload\nsystemctl --user stop corvaneld\n"
                    "systemctl --user enable --now corvaneld\n";
  })) << calls;
  EXPECT_GE(older.asked(), 1);
  for (const char* name : {"corvaneld", "corvanel", "tmux"}) {
    const fs::path copy = s.daemon.file("bin") / name;
    EXPECT_EQ(daemon::testing::mode_of(copy), 0755u) << name;
    EXPECT_EQ(fs::file_size(copy), fs::file_size(program.parent_path() / name)) << name;
  }
  EXPECT_TRUE(client.delete_session());
}

// The page's own controls, pressed as a person would: a field's value set
// through its input event, a button clicked, a selector waited for.
constexpr std::string_view kFill =
    "const [css, value] = arguments; const field = document.querySelector(css);"
    "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, value);"
    "field.dispatchEvent(new Event('input', {bubbles: true})); return true;";

// What zbarimg reads from a PNG picture, or "" when it finds no code.
std::string read_qr(const fs::path& png) {
  std::string command = "zbarimg --raw -q '" + png.string() + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string out;
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Sign-in with the stand-in's code and the set-up through the first-run
// screen's own controls: config.json is written and the daemon runs; the
// done step's QR, read from WebKit's picture, is the pairing link of the
// offer in pairing.json, and the link is in no log.
TEST(DesktopAccount, TheFirstRunScreenSignsInSetsUpAndShowsThePairingCode) {
  ServiceHome s;
  daemon::testing::ScopedEnv english("CORVANEL_LANG", "en");
  RelayStandin relay{RelayStandinOptions{}};
  AccountStandin account;
  daemon::testing::ScopedEnv account_url("CORVANEL_ACCOUNT_URL", account.origin());
  json::object setup{{"relay", relay.url()},       {"hostId", "host-1"},       {"hostToken", "host-token"},
                     {"dialToken", "dial-token"}, {"accountKey", std::string(64, 'a')}};
  account.answer("POST", "/v1/hosts", AccountAnswer{200, json::serialize(json::object{{"setup", setup}})});
  account.set_code("ana@example.com", "424242");
  const fs::path program = shipped_app(s);
  WebDriverServer server;
  WebDriverClient client(server);
  auto started = client.new_session(program, {"--automation"});
  ASSERT_TRUE(started) << started.error().message;
  auto there = [&](std::string_view css, std::chrono::seconds limit = 60s) {
    return eventually([&] {
      auto answer = client.execute_sync(kThere, {json::string(css)});
      return answer && *answer == true;
    }, limit);
  };
  auto fill = [&](std::string_view css, std::string_view value) {
    return client.execute_sync(kFill, {json::string(css), json::string(value)}).ok();
  };
  auto click = [&](std::string_view css) { return client.execute_sync(kClick, {json::string(css)}).ok(); };

  ASSERT_TRUE(there(".first-run[data-step='signIn'] input[type=email]"));
  ASSERT_TRUE(fill("input[type=email]", "ana@example.com"));
  ASSERT_TRUE(click(".sign-in-form button[type=submit]"));
  ASSERT_TRUE(there("input[name=code]"));
  ASSERT_TRUE(fill("input[name=code]", "42 42 42"));
  ASSERT_TRUE(click(".sign-in-form button[type=submit]"));
  ASSERT_TRUE(there(".first-run[data-step='enable'] .account-line .mono"));
  ASSERT_TRUE(click(".enable-go"));
  ASSERT_TRUE(there(".first-run[data-step='done'] img.qr", 120s)) << read_file(s.log());

  const std::string config = read_file(s.daemon.file("config.json"));
  EXPECT_NE(config.find("host-1"), std::string::npos) << config;
  EXPECT_TRUE(daemon::daemon_answers(s.daemon.home()));
  EXPECT_TRUE(relay.state().connected("host-1"));

  // The picture as WebKit draws it, read back: the QR gives the link of the
  // offer pairing.json holds now.
  auto shown_offer = [&](const std::string& file) -> std::string {
    std::string link;
    const fs::path picture = fs::path(CORVANEL_ARTEFACT_DIR) / file;
    fs::create_directories(picture.parent_path());
    EXPECT_TRUE(eventually([&] {
      auto png = client.screenshot();
      if (!png) return false;
      write_file(picture, *png);
      link = read_qr(picture);
      return !link.empty();
    }, 30s)) << file;
    auto offer = pairing::parse_pairing_uri(link);
    EXPECT_TRUE(offer) << link;
    if (!offer) return link;
    EXPECT_EQ(offer->host, "host-1");
    EXPECT_EQ(offer->relay, relay.url());
    auto pending = daemon::read_pending_pairing(s.paths());
    EXPECT_TRUE(pending);
    if (pending) {
      EXPECT_EQ(hex::encode(ByteView(offer->secret.data(), offer->secret.size())), pending->secret);
    }
    return link;
  };
  ASSERT_TRUE(there(".pairing img.qr"));
  std::vector<std::string> links{shown_offer("first-run-done-qr.png")};
  auto secret_of = [](const std::string& link) {
    auto offer = pairing::parse_pairing_uri(link);
    return offer ? hex::encode(ByteView(offer->secret.data(), offer->secret.size())) : std::string();
  };
  // Done, then the sidebar's Pair device: the sheet shows an offer of its own.
  ASSERT_TRUE(click(".done-step > button"));
  ASSERT_TRUE(there(".desk:not([inert]) button.tool[aria-label='Pair device']"));
  ASSERT_TRUE(click("button.tool[aria-label='Pair device']"));
  ASSERT_TRUE(there(".pair-sheet img.qr"));
  links.push_back(shown_offer("pair-device-qr.png"));
  ASSERT_FALSE(HasFailure());
  EXPECT_NE(links[0], links[1]);

  // Neither a link nor its secret went to a log.
  std::string logs = server.output();
  for (const auto& entry : fs::recursive_directory_iterator(s.daemon.home())) {
    if (entry.is_regular_file() && entry.path().extension() == ".log") logs += read_file(entry.path());
  }
  for (const std::string& link : links) {
    EXPECT_EQ(logs.find(link), std::string::npos);
    EXPECT_EQ(logs.find(secret_of(link)), std::string::npos);
  }
  EXPECT_TRUE(client.delete_session());
}

}  // namespace
}  // namespace corvanel::desktop
