// The agents' own programs from npm (Claude Code 2.1.358, Codex 0.177.4,
// opencode 1.19.5, installed by scripts/install-deps from tests/agents/) in
// terminals of the real daemon, reached as a device through `corvaneld
// stdio`. They cannot sign in here and reach no service: each test uses only
// what they do offline (their screens, dialogs, errors and retries), and a
// test that cannot start its agent fails.
#include <signal.h>

#include <boost/asio/ip/tcp.hpp>
#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

#include "base/clock.hpp"
#include "base/task.hpp"
#include "daemon/agents/codex/screen.hpp"
#include "daemon/serving/tests/stdio_device.hpp"
#include "tests/support/codex_app_server.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/processes_with.hpp"

namespace corvanel::daemon {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Answered;
using testing::DaemonHome;
using testing::DeviceStream;
using testing::open_stream;
using testing::send_and_answer;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A person's home for the agents: private HOME, CLAUDE_CONFIG_DIR,
// CODEX_HOME and XDG folders, the agents on PATH only through the login
// profile (the daemon finds them with `$SHELL -lic`), and a git repository
// as the terminals' folder.
class AgentHome {
 public:
  AgentHome() : user_(daemon_.home().parent_path()), work_(user_ / "work") {
    for (const char* folder : {".claude", ".codex", ".config", ".local/share", ".local/state", ".cache", "work"}) {
      fs::create_directories(user_ / folder);
    }
    testing::write_file(user_ / ".bash_profile", "export PATH=\"" + std::string(REAL_AGENTS) + ":$PATH\"\n");
    std::string git = "cd '" + work_.string() + "' && git init -q . && git -c user.name=t -c user.email=t@example.com " +
                      "commit -q --allow-empty -m start";
    EXPECT_EQ(std::system(git.c_str()), 0);
  }
  AgentHome(const AgentHome&) = delete;
  AgentHome& operator=(const AgentHome&) = delete;
  ~AgentHome() {
    if (daemon_process_) {
      daemon_process_->signal(SIGTERM);
      EXPECT_EQ(daemon_process_->wait(), 0);
    }
    daemon_.tmux({"kill-server"});
    // Codex keeps `app-server --managed-daemon` running in its CODEX_HOME.
    for (pid_t pid : corvanel::testing::processes_with("CODEX_HOME=" + codex_home().string())) ::kill(pid, SIGKILL);
  }

  const fs::path& work() const { return work_; }
  fs::path claude_config() const { return user_ / ".claude"; }
  fs::path codex_home() const { return user_ / ".codex"; }
  const DaemonHome& daemon_home() const { return daemon_; }

  // Claude Code past its first-run screens, which need the network, and
  // with the folder trusted or not.
  void claude_past_first_run(bool trusted) const {
    json::object config;
    config["hasCompletedOnboarding"] = true;
    if (trusted) {
      json::object folder;
      folder["hasTrustDialogAccepted"] = true;
      json::object projects;
      projects[work_.string()] = folder;
      config["projects"] = projects;
    }
    testing::write_file(claude_config() / ".claude.json", json::serialize(config));
  }

  // Codex signed in to nothing: its model provider is a loopback stand-in
  // on `port` and the folder is trusted, so it starts at its prompt.
  void codex_offline(std::uint16_t port) const {
    testing::write_file(codex_home() / "config.toml",
                        "model = \"gpt-5.1-codex\"\nmodel_provider = \"standin\"\n"
                        "[model_providers.standin]\nname = \"standin\"\nbase_url = \"http://127.0.0.1:" +
                            std::to_string(port) + "/v1\"\nwire_api = \"responses\"\n[projects.\"" +
                            work_.string() + "\"]\ntrust_level = \"trusted\"\n");
  }

  // Codex that reads only its own settings from config.toml while the
  // login profile's `codex` hands it a loopback stand-in provider (port 9,
  // where nothing listens) on its command line: the daemon then reads
  // Codex's model cache as for the OpenAI provider, and Codex starts at its
  // prompt.
  void codex_with_provider_on_its_command_line(const std::string& cache) const {
    testing::write_file(codex_home() / "config.toml", "model = \"gpt-5.1-codex\"\n[projects.\"" + work_.string() +
                                                          "\"]\ntrust_level = \"trusted\"\n");
    testing::write_file(codex_home() / "models_cache.json", cache);
    fs::path wrapper = user_ / "bin" / "codex";
    fs::create_directories(wrapper.parent_path());
    testing::write_file(wrapper, "#!/bin/sh\nexec '" + std::string(REAL_AGENTS) +
                                     "/codex' -c model_provider=standin -c 'model_providers.standin={name=\"standin\","
                                     "base_url=\"http://127.0.0.1:9/v1\",wire_api=\"responses\"}' \"$@\"\n");
    fs::permissions(wrapper, fs::perms::owner_all);
    testing::write_file(user_ / ".bash_profile", "export PATH=\"" + (user_ / "bin").string() + ":" +
                                                     std::string(REAL_AGENTS) + ":$PATH\"\n");
  }

  // Claude Code talks to the model service stand-in at `port` with a key
  // it was told to use (so it asks nothing about it).
  void claude_through_standin(std::uint16_t port) {
    const std::string key = "sk-ant-standin-0000000000000000";
    json::value config = json::parse(slurp(claude_config() / ".claude.json"));
    config.as_object()["customApiKeyResponses"] = {{"approved", json::array{json::string(key.substr(key.size() - 20))}}};
    testing::write_file(claude_config() / ".claude.json", json::serialize(config));
    extra_env_ = {"ANTHROPIC_API_KEY=" + key, "ANTHROPIC_BASE_URL=http://127.0.0.1:" + std::to_string(port)};
  }

  void start_daemon() {
    std::vector<std::string> env = {
        "SHELL=/bin/bash", "PATH=/usr/bin:/bin", "CLAUDE_CONFIG_DIR=" + claude_config().string(),
        "CODEX_HOME=" + codex_home().string(), "XDG_CONFIG_HOME=" + (user_ / ".config").string(),
        "XDG_DATA_HOME=" + (user_ / ".local/share").string(), "XDG_STATE_HOME=" + (user_ / ".local/state").string(),
        "XDG_CACHE_HOME=" + (user_ / ".cache").string(), "TERM=xterm-256color"};
    env.insert(env.end(), extra_env_.begin(), extra_env_.end());
    daemon_process_ = daemon_.start("daemon", {"run"}, env);
    ASSERT_TRUE(testing::file_contains(daemon_.output("daemon.err"), "corvaneld running; public key "));
  }

  // The pane's text as a plain capture shows it.
  std::string pane(const std::string& id) const {
    daemon_.tmux({"capture-pane", "-p", "-t", "=p-" + id + ":"});
    return testing::read_file(daemon_.output("tmux.out"));
  }
  void keys(const std::string& id, const std::string& key) const {
    daemon_.tmux({"send-keys", "-t", "=p-" + id + ":", key});
  }

 private:
  DaemonHome daemon_;
  fs::path user_;
  fs::path work_;
  std::unique_ptr<testing::Process> daemon_process_;
  std::vector<std::string> extra_env_;
};

// Runs `body` as a device of the started daemon.
void as_device(AgentHome& home, std::function<asio::awaitable<void>(net::Session& device, DeviceStream& control)> body) {
  home.start_daemon();
  if (::testing::Test::HasFatalFailure()) return;
  asio::io_context io;
  base::SystemClock clock;
  net::testing::run_async(io, [&]() -> asio::awaitable<void> {
    testing::StdioDevice connected = co_await testing::connect_through_stdio(home.daemon_home(), clock);
    if (!connected.session) co_return;
    DeviceStream control = co_await open_stream(*connected.session, R"({"kind":"control"})");
    co_await body(*connected.session, control);
    connected.session->close_session();
    connected.child->kill();
  });
}

asio::awaitable<void> pause_for(std::chrono::milliseconds time) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(time);
  co_await timer.async_wait(asio::use_awaitable);
}

// Polls `done` every 100 ms for up to `limit`.
asio::awaitable<bool> within(std::chrono::seconds limit, std::function<bool()> done) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) co_return false;
    co_await pause_for(100ms);
  }
  co_return true;
}

// A device's requests with ids of their own.
struct Requests {
  DeviceStream& control;
  int next = 1;

  asio::awaitable<json::value> ask(const json::object& request) {
    Answered answered = co_await send_and_answer(control, next++, request);
    co_return answered.answer;
  }
  asio::awaitable<std::string> create(const AgentHome& home, const std::string& agent) {
    json::object request = {{"op", "create"}, {"cwd", home.work().string()}, {"agent", agent},
                            {"cols", 120}, {"rows", 36}};
    json::value made = co_await ask(request);
    EXPECT_EQ(made.at("ok"), true) << made;
    if (made.at("ok") != true) co_return std::string();
    co_return std::string(made.at("data").at("id").as_string());
  }
  // A terminal of `agent` whose pane is to show `shown` within a minute: its
  // id (what it failed to show is noted), or "" when none was made.
  asio::awaitable<std::string> create_showing(const AgentHome& home, const std::string& agent, std::string shown) {
    std::string id = co_await create(home, agent);
    if (id.empty()) co_return id;
    EXPECT_TRUE(co_await within(60s, [&] { return home.pane(id).find(shown) != std::string::npos; }))
        << home.pane(id);
    co_return id;
  }
  asio::awaitable<json::value> status(const std::string& id) {
    json::object request = {{"op", "list"}};
    json::value listed = co_await ask(request);
    for (const json::value& row : listed.at("data").as_array()) {
      if (row.at("id") == id.c_str()) co_return row.at("status");
    }
    co_return json::value(nullptr);
  }
  // Lists until the terminal's state is `state`, for up to `limit`.
  asio::awaitable<json::value> status_until(const std::string& id, std::string_view state,
                                            std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    json::value now = co_await status(id);
    while (!(now.is_object() && now.at("state").as_string() == state) && std::chrono::steady_clock::now() < end) {
      co_await pause_for(200ms);
      now = co_await status(id);
    }
    co_return now;
  }
};

TEST(RealOpencode, AFreshTerminalTakesSayAndAQueuedMessage) {
  AgentHome home;
  as_device(home, [&](net::Session&, DeviceStream& control) -> asio::awaitable<void> {
    Requests requests{control};
    // opencode makes its database on its first start in a home, and two
    // first starts at once race on it (one dies on "CREATE TABLE"): the
    // second starts once the first is up.
    std::string said = co_await requests.create_showing(home, "opencode", "Ask anything");
    if (said.empty()) co_return;
    std::string queued = co_await requests.create_showing(home, "opencode", "Ask anything");
    if (queued.empty()) co_return;

    json::object say = {{"op", "say"}, {"term", said}, {"text", "say from the phone"},
                                                {"once", "s1"}};
    json::value answer = co_await requests.ask(say);
    EXPECT_EQ(answer.at("data"), json::parse(R"({"sent":true})")) << answer << "\n" << home.pane(said);
    EXPECT_TRUE(co_await within(10s, [&] { return home.pane(said).find("say from the phone") != std::string::npos; }))
        << home.pane(said);

    json::object add = {{"op", "queue"}, {"term", queued}, {"action", "add"},
                                               {"once", "m1"}, {"text", "queued from the phone"}};
    json::value added = co_await requests.ask(add);
    EXPECT_EQ(added.at("ok"), true) << added;
    EXPECT_TRUE(co_await within(60s, [&] {
      return home.pane(queued).find("queued from the phone") != std::string::npos;
    })) << home.pane(queued);
    // Typed and sent: the box is empty again and the queue with it.
    json::object list = {{"op", "queue"}, {"term", queued}, {"action", "list"}};
    json::value left = co_await requests.ask(list);
    for (int round = 0; round < 100 && !left.at("data").at("items").as_array().empty(); ++round) {
      co_await pause_for(200ms);
      left = co_await requests.ask(list);
    }
    EXPECT_EQ(left.at("data").at("items"), json::array()) << left;
  });
}

// A turn that cannot reach its provider still writes its records: the
// message comes back through the chat stream, and the model settles on the
// name the page shows, without the provider's name the box row glues on.
// Until the footer is drawn the model is opencode's own id from its events.
TEST(RealOpencode, ATurnsRecordsComeBackThroughTheChatStream) {
  AgentHome home;
  as_device(home, [&](net::Session& device, DeviceStream& control) -> asio::awaitable<void> {
    Requests requests{control};
    std::string id = co_await requests.create_showing(home, "opencode", "Ask anything");
    if (id.empty()) co_return;
    json::object say = {{"op", "say"}, {"term", id}, {"text", "what does the parser do"}, {"once", "s1"}};
    json::value said = co_await requests.ask(say);
    EXPECT_EQ(said.at("data"), json::parse(R"({"sent":true})")) << said << "\n" << home.pane(id);

    json::object open = {{"kind", "chat"}, {"term", id}, {"latest", true}};
    std::string opening = json::serialize(open);
    DeviceStream chat = co_await open_stream(device, opening);
    bool message = false;
    std::string model;
    base::SystemClock clock;
    auto end = std::chrono::steady_clock::now() + 60s;
    while ((!message || model != "Big Pickle") && std::chrono::steady_clock::now() < end) {
      auto page = co_await base::timeout(clock, 20s, chat.next_json());
      if (!page || !page->is_object()) break;
      const json::object& fields = page->as_object();
      if (const json::value* items = fields.if_contains("items"); items && items->is_array()) {
        for (const json::value& item : items->as_array()) {
          const json::value* text = item.is_object() ? item.as_object().if_contains("text") : nullptr;
          if (text && text->is_string() && text->as_string() == "what does the parser do") message = true;
        }
      }
      if (const json::value* settings = fields.if_contains("settings"); settings && settings->is_object()) {
        if (const json::value* named = settings->as_object().if_contains("model"); named && named->is_string()) {
          model = std::string(named->as_string());
        }
      }
    }
    EXPECT_TRUE(message) << home.pane(id);
    EXPECT_EQ(model, "Big Pickle") << home.pane(id);
  });
}

TEST(RealClaude, SayTypesAgainAfterTheNotLoggedInError) {
  AgentHome home;
  // It has no account, so every turn ends in "Not logged in".
  home.claude_past_first_run(true);
  as_device(home, [&](net::Session&, DeviceStream& control) -> asio::awaitable<void> {
    Requests requests{control};
    std::string id = co_await requests.create_showing(home, "claude", "\u276F");
    if (id.empty()) co_return;

    json::object say_first = {{"op", "say"}, {"term", id}, {"text", "first try"}, {"once", "s1"}};
    json::value first = co_await requests.ask(say_first);
    EXPECT_EQ(first.at("data"), json::parse(R"({"sent":true})")) << first << "\n" << home.pane(id);
    EXPECT_TRUE(co_await within(30s, [&] { return home.pane(id).find("Once fixed, send a message") != std::string::npos; }))
        << home.pane(id);

    json::object say_again = {{"op", "say"}, {"term", id}, {"text", "second try"}, {"once", "s2"}};
    json::value again = co_await requests.ask(say_again);
    EXPECT_EQ(again.at("data"), json::parse(R"({"sent":true})")) << again << "\n" << home.pane(id);
    EXPECT_TRUE(co_await within(10s, [&] { return home.pane(id).find("second try") != std::string::npos; }))
        << home.pane(id);
  });
}

// The labels of a listed status's choices.
std::vector<std::string> options_of(const json::value& status) {
  std::vector<std::string> out;
  if (!status.is_object() || !status.as_object().contains("options")) return out;
  for (const json::value& option : status.at("options").as_array()) out.emplace_back(option.as_string());
  return out;
}

// Claude Code takes the hook settings the daemon starts it with: its own
// /hooks lists them.
TEST(RealClaude, ItsHooksMenuListsTheDaemonsHooks) {
  AgentHome home;
  home.claude_past_first_run(true);
  as_device(home, [&](net::Session&, DeviceStream& control) -> asio::awaitable<void> {
    Requests requests{control};
    std::string id = co_await requests.create_showing(home, "claude", "\u276F");
    if (id.empty()) co_return;
    home.daemon_home().tmux({"send-keys", "-t", "=p-" + id + ":", "-l", "/hooks"});
    EXPECT_TRUE(co_await within(10s, [&] { return home.pane(id).find("\u276F /hooks") != std::string::npos; }))
        << home.pane(id);
    home.keys(id, "Enter");
    // Every event of the settings the daemon wrote, one hook each.
    json::value settings = json::parse(slurp(home.daemon_home().home() / "hooks" / "claude-context.json"));
    std::size_t events = settings.at("hooks").as_object().size();
    std::string listed = std::to_string(events) + " hooks on " + std::to_string(events) + " events";
    EXPECT_TRUE(co_await within(30s, [&] { return home.pane(id).find(listed) != std::string::npos; }))
        << listed << "\n" << home.pane(id);
    // The menu cuts a long command short: its start is what must be there.
    const json::value& first = settings.at("hooks").as_object().begin()->value();
    std::string command(first.at(0).at("hooks").at(0).at("command").as_string());
    EXPECT_NE(home.pane(id).find(command.substr(0, std::min<std::size_t>(command.size(), 24))), std::string::npos)
        << command << "\n" << home.pane(id);
  });
}

// A fresh Claude Code terminal on a folder not yet trusted, once listed as
// asking (or `limit` passed), with its trust dialog's two choices checked.
struct TrustAsked {
  std::string id;
  json::value status;
};

asio::awaitable<TrustAsked> trust_asked(AgentHome& home, Requests& requests, std::chrono::seconds limit) {
  // Filled in steps: g++ 12 mishandles a co_await inside a braced initialiser.
  TrustAsked asked;
  asked.id = co_await requests.create_showing(home, "claude", "Trust this folder?");
  if (asked.id.empty()) co_return asked;
  asked.status = co_await requests.status_until(asked.id, "blocked", limit);
  EXPECT_EQ(options_of(asked.status), (std::vector<std::string>{"No, exit", "Yes, I trust this folder"}))
      << asked.status << "\n" << home.pane(asked.id);
  co_return asked;
}

TEST(RealClaude, TheTrustDialogIsListedAsAQuestionAndAsksServesIt) {
  AgentHome home;
  // No hook runs before the folder is trusted.
  home.claude_past_first_run(false);
  as_device(home, [&](net::Session&, DeviceStream& control) -> asio::awaitable<void> {
    Requests requests{control};
    TrustAsked trust = co_await trust_asked(home, requests, 30s);
    const std::string& id = trust.id;
    if (id.empty()) co_return;
    EXPECT_EQ(trust.status.at("state"), "blocked") << trust.status << "\n" << home.pane(id);
    json::object asks = {{"op", "asks"}, {"term", id}};
    json::value asked = co_await requests.ask(asks);
    EXPECT_EQ(asked.at("ok"), true) << asked;
    if (asked.at("ok") == true) {
      EXPECT_TRUE(asked.at("data").at("about").as_string().starts_with("Trust this folder?")) << asked;
    }
  });
}

// Chosen as soon as it is drawn: Claude Code draws the dialog afresh a
// moment after it starts, back on its first row, and the keys typed before
// are lost; the choice is made once more.
TEST(RealClaude, ChooseTrustsTheFolderFromTheDialog) {
  AgentHome home;
  home.claude_past_first_run(false);
  as_device(home, [&](net::Session&, DeviceStream& control) -> asio::awaitable<void> {
    Requests requests{control};
    TrustAsked trust = co_await trust_asked(home, requests, 60s);
    const std::string& id = trust.id;
    if (id.empty()) co_return;
    json::object choose = {{"op", "choose"}, {"term", id}, {"choice", 2}, {"label", "Yes, I trust this folder"}};
    json::value chosen = co_await requests.ask(choose);
    EXPECT_EQ(chosen.at("ok"), true) << chosen << "\n" << home.pane(id);
    EXPECT_TRUE(co_await within(30s, [&] { return home.pane(id).find("Claude Code v2.1.358") != std::string::npos; }))
        << home.pane(id);
    // Claude Code writes the trust into its settings file a moment after it goes on.
    std::string config;
    auto trusted = [&] {
      config = slurp(home.claude_config() / ".claude.json");
      boost::system::error_code error;
      json::value read = json::parse(config, error);
      const json::object* all = read.if_object();
      const json::value* projects = all ? all->if_contains("projects") : nullptr;
      const json::value* work = projects && projects->is_object() ? projects->as_object().if_contains(home.work().string()) : nullptr;
      const json::value* accepted = work && work->is_object() ? work->as_object().if_contains("hasTrustDialogAccepted") : nullptr;
      return accepted != nullptr && *accepted == true;
    };
    EXPECT_TRUE(co_await within(10s, trusted)) << config;
  });
}

TEST(RealCodex, TheSignInChoicesAreQuestionsThatChooseAnswers) {
  AgentHome home;
  as_device(home, [&](net::Session&, DeviceStream& control) -> asio::awaitable<void> {
    Requests requests{control};
    std::string id = co_await requests.create(home, "codex");
    if (id.empty()) co_return;
    json::value first = co_await requests.status_until(id, "blocked", 60s);
    EXPECT_EQ(first.at("state"), "blocked") << first << "\n" << home.pane(id);
    std::vector<std::string> ways = options_of(first);
    EXPECT_EQ(ways.size(), 3u) << first;
    if (ways.size() != 3) co_return;
    EXPECT_TRUE(ways[0].starts_with("Sign in with ChatGPT\n")) << first;
    EXPECT_TRUE(ways[2].starts_with("Sign in another way\n")) << first;
    json::object asks = {{"op", "asks"}, {"term", id}};
    json::value asked = co_await requests.ask(asks);
    EXPECT_EQ(asked.at("ok"), true) << asked;

    // The third choice signs nothing in: it lists the other ways.
    json::object choose = {{"op", "choose"}, {"term", id}, {"choice", 3}, {"label", ways[2]}};
    json::value chosen = co_await requests.ask(choose);
    EXPECT_EQ(chosen.at("ok"), true) << chosen << "\n" << home.pane(id);
    json::value next = first;
    for (int round = 0; round < 150 && options_of(next) == ways; ++round) {
      co_await pause_for(200ms);
      next = co_await requests.status(id);
    }
    EXPECT_EQ(next.at("state"), "blocked") << next;
    std::vector<std::string> others = options_of(next);
    EXPECT_FALSE(others.empty()) << next << "\n" << home.pane(id);
    if (!others.empty()) {
      EXPECT_TRUE(others.front().starts_with("Use an OpenAI API key")) << next;
    }
    // Escape goes back, and so does the question.
    home.keys(id, "Escape");
    json::value back = next;
    for (int round = 0; round < 150 && options_of(back) != ways; ++round) {
      co_await pause_for(200ms);
      back = co_await requests.status(id);
    }
    EXPECT_EQ(options_of(back), ways) << back << "\n" << home.pane(id);
  });
}

// Codex from npm runs as "node <bin>/codex", whether its terminal was made
// for Codex or a person typed `codex` into a shell terminal.
TEST(RealCodex, StartedFromNpmItIsListedWorkingWhileItsSpinnerShowsAndIdleAfterEscape) {
  // The model provider is a loopback stand-in that takes connections and
  // never answers: the turn stays working until Escape.
  asio::io_context provider_io;
  asio::ip::tcp::acceptor provider(provider_io, {asio::ip::make_address("127.0.0.1"), 0});
  std::uint16_t port = provider.local_endpoint().port();
  std::vector<std::shared_ptr<asio::ip::tcp::socket>> held;
  std::function<void()> accept_next = [&] {
    auto socket = std::make_shared<asio::ip::tcp::socket>(provider_io);
    provider.async_accept(*socket, [&, socket](boost::system::error_code error) {
      if (error) return;
      held.push_back(socket);
      accept_next();
    });
  };
  accept_next();
  std::jthread provider_thread([&] { provider_io.run(); });

  for (bool by_hand : {false, true}) {
    SCOPED_TRACE(by_hand ? "typed into a shell terminal" : "a terminal made for Codex");
    AgentHome home;
    home.codex_offline(port);
    as_device(home, [&](net::Session&, DeviceStream& control) -> asio::awaitable<void> {
      Requests requests{control};
      std::string id;
      if (by_hand) {
        id = co_await requests.create(home, "shell");
        if (id.empty()) co_return;
        // The login shell's prompt, whatever it looks like.
        EXPECT_TRUE(co_await within(60s, [&] { return home.pane(id).find_first_not_of(" \n") != std::string::npos; }));
        home.keys(id, "codex");
        home.keys(id, "Enter");
        EXPECT_TRUE(co_await within(60s, [&] { return home.pane(id).find("Ask Codex to do anything") != std::string::npos; }))
            << home.pane(id);
      } else {
        id = co_await requests.create_showing(home, "codex", "Ask Codex to do anything");
        if (id.empty()) co_return;
      }
      home.daemon_home().tmux({"display-message", "-p", "-t", "=p-" + id + ":", "#{pane_current_command}"});
      EXPECT_EQ(testing::read_file(home.daemon_home().output("tmux.out")), "node\n");

      json::object say = {{"op", "say"}, {"term", id}, {"text", "hello"}, {"once", "s1"}};
      json::value said = co_await requests.ask(say);
      EXPECT_EQ(said.at("data"), json::parse(R"({"sent":true})")) << said << "\n" << home.pane(id);
      json::value working = co_await requests.status_until(id, "working", 60s);
      EXPECT_EQ(working.at("state"), "working") << working << "\n" << home.pane(id);

      // Pressed again while the screen still offers it: on a loaded machine
      // Codex can miss a lone Escape.
      json::value idle = working;
      auto end = std::chrono::steady_clock::now() + 90s;
      while (idle.at("state") != "idle" && std::chrono::steady_clock::now() < end) {
        if (home.pane(id).find("esc to interrupt") != std::string::npos) home.keys(id, "Escape");
        idle = co_await requests.status_until(id, "idle", 5s);
      }
      EXPECT_EQ(idle.at("state"), "idle") << idle << "\n" << home.pane(id);
    });
  }
  provider_io.stop();
}

// Codex 0.177.4 offline has no models_cache.json: the models its own menu
// shows (8 on the first screen) reach `models` once a chat stream saw it.
TEST(RealCodex, TheModelsItsMenuShowsReachTheModelsRequest) {
  AgentHome home;
  // Nothing listens on the provider's port: a menu needs no provider.
  home.codex_offline(9);
  as_device(home, [&](net::Session& device, DeviceStream& control) -> asio::awaitable<void> {
    Requests requests{control};
    std::string id = co_await requests.create_showing(home, "codex", "Ask Codex to do anything");
    if (id.empty()) co_return;
    json::object models = {{"op", "models"}, {"agent", "codex"}};
    json::value before = co_await requests.ask(models);
    EXPECT_EQ(before.at("data"), json::parse(R"([{"id":"gpt-5.1-codex","name":"gpt-5.1-codex"}])")) << before;

    json::object open = {{"kind", "chat"}, {"term", id}, {"latest", true}};
    DeviceStream chat = co_await open_stream(device, json::serialize(open));
    // The command is taken once its line of the slash list is drawn; on a
    // busy machine an Enter that came first only completes the text, so it
    // is pressed again while the menu has not come. Before Codex's start-up
    // is done it refuses the menu with a line of its own: then it is asked
    // again.
    const std::string refused = "Model selection is disabled until startup completes";
    auto refusals = [&] {
      std::string pane = home.pane(id);
      std::size_t count = 0;
      for (auto at = pane.find(refused); at != std::string::npos; at = pane.find(refused, at + 1)) ++count;
      return count;
    };
    bool menu = false;
    auto give_up = std::chrono::steady_clock::now() + 90s;
    while (!menu && std::chrono::steady_clock::now() < give_up) {
      std::size_t refused_before = refusals();
      home.daemon_home().tmux({"send-keys", "-t", "=p-" + id + ":", "-l", "/model"});
      EXPECT_TRUE(co_await within(30s, [&] { return home.pane(id).find("choose what model") != std::string::npos; }))
          << home.pane(id);
      bool was_refused = false;
      for (int press = 0; press < 3 && !menu && !was_refused; ++press) {
        home.keys(id, "Enter");
        (void)co_await within(15s, [&] {
          menu = home.pane(id).find("Select Model and Effort") != std::string::npos;
          was_refused = refusals() > refused_before;
          return menu || was_refused;
        });
      }
      if (was_refused) co_await pause_for(500ms);
    }
    EXPECT_TRUE(menu) << home.pane(id);
    json::value listed = before;
    auto end = std::chrono::steady_clock::now() + 60s;
    while (listed.at("data").as_array().size() < 9 && std::chrono::steady_clock::now() < end) {
      co_await pause_for(200ms);
      listed = co_await requests.ask(models);
    }
    const json::array& entries = listed.at("data").as_array();
    EXPECT_EQ(entries.size(), 9u) << listed << "\n" << home.pane(id);
    if (entries.size() != 9) co_return;
    EXPECT_EQ(entries[0].at("id"), "gpt-5.1-codex") << "the configured model first";
    for (const json::value& entry : entries) {
      EXPECT_FALSE(entry.as_object().contains("efforts")) << entry;
    }
    // Each shown name by the id Codex writes for it.
    EXPECT_EQ(entries[1], json::parse(R"({"id":"gpt-6.3-astra","name":"GPT-6.3-Astra"})")) << listed;
    home.keys(id, "Escape");
  });
}

// Reads the chat stream of terminal `id` until a row of the person's own
// message `text` comes, for up to a minute: whether it came.
asio::awaitable<bool> chat_shows_message(net::Session& device, const std::string& id, const std::string& text) {
  json::object open = {{"kind", "chat"}, {"term", id}, {"latest", true}};
  DeviceStream chat = co_await open_stream(device, json::serialize(open));
  base::SystemClock clock;
  auto end = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < end) {
    auto page = co_await base::timeout(clock, 20s, chat.next_json());
    if (!page || !page->is_object()) co_return false;
    const json::value* items = page->as_object().if_contains("items");
    if (!items || !items->is_array()) continue;
    for (const json::value& item : items->as_array()) {
      if (!item.is_object()) continue;
      const json::value* said = item.as_object().if_contains("text");
      const json::value* kind = item.as_object().if_contains("kind");
      if (said && said->is_string() && said->as_string() == text && kind && *kind == "user") co_return true;
    }
  }
  co_return false;
}

// Says a message into a fresh terminal of `agent` (ready once its screen
// shows `ready`) and waits for the message's row in the chat stream.
void said_message_comes_back(AgentHome& home, const std::string& agent, const std::string& ready) {
  as_device(home, [&](net::Session& device, DeviceStream& control) -> asio::awaitable<void> {
    Requests requests{control};
    std::string id = co_await requests.create_showing(home, agent, ready);
    if (id.empty()) co_return;
    json::object say = {{"op", "say"}, {"term", id}, {"text", "what does the parser do"}, {"once", "s1"}};
    json::value said = co_await requests.ask(say);
    EXPECT_EQ(said.at("data"), json::parse(R"({"sent":true})")) << said << "\n" << home.pane(id);
    EXPECT_TRUE(co_await chat_shows_message(device, id, "what does the parser do")) << home.pane(id);
  });
}

// Offline every turn ends in "Not logged in", and the transcript holds it.
TEST(RealClaude, ATurnsRecordsComeBackThroughTheChatStream) {
  AgentHome home;
  home.claude_past_first_run(true);
  said_message_comes_back(home, "claude", "\u276F");
}

// The provider refuses the connection: the turn fails, and the rollout
// holds the message.
TEST(RealCodex, ATurnsRecordsComeBackThroughTheChatStream) {
  AgentHome home;
  home.codex_offline(9);
  said_message_comes_back(home, "codex", "Ask Codex to do anything");
}

// A page sends back the codexTarget its chat stream gave, "<terminal>:<thread>",
// and the change reaches Codex's app-server (a stand-in here: Codex 0.177.4
// starts without one); the bare thread is refused.
TEST(RealCodex, CodexSettingsTakesTheTargetTheChatStreamGave) {
  AgentHome home;
  home.codex_with_provider_on_its_command_line(
      R"({"models":[{"slug":"gpt-5.1-codex","visibility":"list","supported_reasoning_levels":["low","high"]}]})");
  const std::string thread = "0195a1b2-c3d4-7e5f-8a9b-0123456789ab";
  std::unique_ptr<corvanel::testing::CodexAppServer> server;
  as_device(home, [&](net::Session& device, DeviceStream& control) -> asio::awaitable<void> {
    Requests requests{control};
    std::string id = co_await requests.create_showing(home, "codex", "Ask Codex to do anything");
    if (id.empty()) co_return;
    fs::path socket = home.daemon_home().home() / "codex-live" / (id + ".sock");
    fs::create_directories(socket.parent_path());
    server = std::make_unique<corvanel::testing::CodexAppServer>(socket,
        corvanel::testing::CodexAppServer::idle_thread(thread, home.work().string()));

    json::object open = {{"kind", "chat"}, {"term", id}, {"latest", true}};
    DeviceStream chat = co_await open_stream(device, json::serialize(open));
    std::string target;
    base::SystemClock clock;
    auto end = std::chrono::steady_clock::now() + 60s;
    while (target.empty() && std::chrono::steady_clock::now() < end) {
      auto page = co_await base::timeout(clock, 20s, chat.next_json());
      if (!page || !page->is_object()) break;
      const json::value* settings = page->as_object().if_contains("settings");
      if (!settings || !settings->is_object()) continue;
      if (const json::value* given = settings->as_object().if_contains("codexTarget"); given && given->is_string())
        target = std::string(given->as_string());
    }
    EXPECT_EQ(target, id + ":" + thread) << home.pane(id);

    json::object bare = {{"op", "codex-settings"}, {"term", id}, {"target", thread},
                         {"model", "gpt-5.1-codex"}, {"effort", "high"}};
    json::value refused = co_await requests.ask(bare);
    EXPECT_EQ(refused.at("error"), "the current Codex thread cannot be confirmed; reopen the picker") << refused;
    // Settings change only while Codex is idle; a loaded machine can still
    // be drawing its start when the chat stream has given the target.
    json::value idle = co_await requests.status_until(id, "idle", 60s);
    EXPECT_TRUE(idle.is_object() && idle.at("state") == "idle") << idle << "\n" << home.pane(id);
    EXPECT_TRUE(co_await within(60s, [&] { return !daemon::codex_is_working(home.pane(id)); })) << home.pane(id);
    json::object change = {{"op", "codex-settings"}, {"term", id}, {"target", target},
                           {"model", "gpt-5.1-codex"}, {"effort", "high"}};
    json::value changed = co_await requests.ask(change);
    EXPECT_EQ(changed.at("ok"), true) << changed << "\n" << home.pane(id);
    std::size_t updates = 0;
    for (const std::string& text : server->received()) {
      json::value message = json::parse(text);
      if (message.at("method") != "thread/settings/update") continue;
      ++updates;
      EXPECT_EQ(message.at("params").at("threadId"), thread.c_str()) << text;
    }
    EXPECT_EQ(updates, 1u);
  });
}

// The longest run of "─" on any line of the pane, in characters.
std::size_t widest_rule(const std::string& pane) {
  const std::string rule = "\u2500";
  std::size_t widest = 0;
  std::size_t run = 0;
  for (std::size_t at = 0; at < pane.size();) {
    if (pane.compare(at, rule.size(), rule) == 0) {
      widest = std::max(widest, ++run);
      at += rule.size();
    } else {
      run = 0;
      ++at;
    }
  }
  return widest;
}

// Each agent reads the pane's size as the daemon made it: its rules span
// the whole 120 columns from the first drawing on.
TEST(RealAgents, TheirRulesSpanThePaneTheyStartIn) {
  AgentHome home;
  home.claude_past_first_run(true);
  home.codex_offline(9);
  as_device(home, [&](net::Session&, DeviceStream& control) -> asio::awaitable<void> {
    Requests requests{control};
    for (const auto& [agent, shown] : {std::pair<std::string, std::string>{"claude", "\u276F"},
                                       {"codex", "Ask Codex to do anything"}}) {
      std::string id = co_await requests.create_showing(home, agent, shown);
      if (id.empty()) continue;
      home.daemon_home().tmux({"display-message", "-p", "-t", "=p-" + id + ":", "#{pane_width}"});
      EXPECT_EQ(testing::read_file(home.daemon_home().output("tmux.out")), "120\n") << agent;
      EXPECT_TRUE(co_await within(10s, [&] { return widest_rule(home.pane(id)) == 120; }))
          << agent << "\n" << home.pane(id);
    }
  });
}

// Claude Code's own AskUserQuestion, asked through the model service
// stand-in: the hook's question is listed with its choices, and `choose`
// answers it on the real screen, whose question is the one the hook told.
TEST(RealClaude, AQuestionItsHookToldIsChosenOnItsScreen) {
  AgentHome home;
  home.claude_past_first_run(true);
  fs::path port_file = home.daemon_home().home().parent_path() / "model-service.port";
  testing::Process service({std::string(SUPPORT_DIR) + "/messages-standin", port_file.string(),
                            "Which database should the service use for its records?", "SQLite", "Postgres"},
                           {"PATH=/usr/bin:/bin"}, home.daemon_home().output("service.out"),
                           home.daemon_home().output("service.err"));
  ASSERT_TRUE(corvanel::testing::eventually([&] { return fs::exists(port_file); })) << slurp(home.daemon_home().output("service.err"));
  home.claude_through_standin(static_cast<std::uint16_t>(std::stoi(slurp(port_file))));
  as_device(home, [&](net::Session&, DeviceStream& control) -> asio::awaitable<void> {
    Requests requests{control};
    std::string id = co_await requests.create_showing(home, "claude", "\u276F");
    if (id.empty()) co_return;
    json::object say = {{"op", "say"}, {"term", id}, {"text", "pick a database"}, {"once", "s1"}};
    json::value said = co_await requests.ask(say);
    EXPECT_EQ(said.at("data"), json::parse(R"({"sent":true})")) << said << "\n" << home.pane(id);
    json::value asking = co_await requests.status_until(id, "blocked", 60s);
    EXPECT_EQ(asking.at("msg"), "Which database should the service use for its records?") << asking << "\n" << home.pane(id);
    // The hook's choices, or the screen's once it was read (with their
    // descriptions and the row for one's own answer).
    std::vector<std::string> choices = options_of(asking);
    EXPECT_TRUE(choices.size() >= 2 && choices[0].starts_with("SQLite") && choices[1].starts_with("Postgres"))
        << asking;
    EXPECT_TRUE(co_await within(20s, [&] { return home.pane(id).find("2. Postgres") != std::string::npos; }))
        << home.pane(id);
    json::object choose = {{"op", "choose"}, {"term", id}, {"choice", 2}, {"label", "Postgres\nThe Postgres way"}};
    json::value chosen = co_await requests.ask(choose);
    // A hook's question just told waits a moment before it is chosen.
    for (int round = 0; round < 20 && chosen.at("ok") != true; ++round) {
      co_await pause_for(200ms);
      chosen = co_await requests.ask(choose);
    }
    EXPECT_EQ(chosen.at("ok"), true) << chosen << "\n" << home.pane(id);
    EXPECT_TRUE(co_await within(30s, [&] { return home.pane(id).find("Noted.") != std::string::npos; }))
        << home.pane(id);
  });
}

}  // namespace
}  // namespace corvanel::daemon
