// Claude Code in a terminal of the real daemon: `corvaneld run` with real
// tmux, a device through `corvaneld stdio`, and the stand-in `claude` of
// tests/support/claude, whose hooks run the real `corvanel hook`. The
// terminal's status moves through working, asking and done, in `list` and
// in the `terms` events, and status.json keeps it across a restart. Recorded
// hook and plug-in lines written to corvaneld.sock move the status and the
// saved memory as tabled, and the next daemon saves that memory unchanged.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>

#include "base/clock.hpp"
#include "base/process.hpp"
#include "core/hex.hpp"
#include "daemon/serving/tests/device_fixture.hpp"
#include "net/asio_byte_stream.hpp"
#include "net/tests/run_async.hpp"
#include "tests/support/daemon_process.hpp"

namespace corvanel::daemon {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using testing::DaemonHome;
using testing::DeviceStream;
using testing::file_contains;
using testing::open_stream;
using testing::read_file;

const std::string kFakeClaude = FAKE_CLAUDE_DIR;

asio::awaitable<std::string> greeting_line(net::ByteReader& reader) {
  std::string line;
  std::uint8_t byte = 0;
  while (line.size() < 4096) {
    auto got = co_await reader.read_some(std::span(&byte, 1));
    if (!got || *got == 0 || byte == '\n') break;
    line.push_back(static_cast<char>(byte));
  }
  co_return line;
}

// A Claude Code terminal's world: the stand-in first on PATH (also for the
// login shell's probe, through ~/.profile), its own Claude folder, and a
// file where the stand-in writes the arguments it was started with.
struct ClaudeHome {
  DaemonHome home;
  std::filesystem::path root = home.home().parent_path();
  std::filesystem::path project = root / "project";
  std::filesystem::path claude_config = root / "claude-config";
  std::filesystem::path args = root / "claude-args";

  ClaudeHome() {
    std::filesystem::create_directories(project);
    std::ofstream(root / ".profile") << "PATH='" << kFakeClaude << "':\"$PATH\"\nexport PATH\n";
  }
  std::vector<std::string> env() const {
    return home.environment({"PATH=" + kFakeClaude + ":" + std::string(std::getenv("PATH")), "SHELL=/bin/sh",
                             "CLAUDE_CONFIG_DIR=" + claude_config.string(), "FAKE_CLAUDE_ARGS=" + args.string()});
  }
  std::vector<std::string> extra_env() const {
    auto all = env();
    return {all.begin(), all.end()};
  }
};

struct Device {
  std::optional<base::Child> child;
  std::optional<net::Session> session;
};

asio::awaitable<Device> connect(const ClaudeHome& world, base::Clock& clock) {
  Device out;
  base::ProcessSpec plan{.argv = {CORVANELD_PATH, "stdio"}, .env_mode = base::ProcessSpec::Replace};
  for (const std::string& entry : world.env()) {
    auto equals = entry.find('=');
    plan.env.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
  }
  auto executor = co_await asio::this_coro::executor;
  auto child = base::Child::start(executor, plan, base::ChildPipes{true, true, false});
  if (!child) co_return out;
  out.child.emplace(std::move(*child));
  auto reader = std::move(net::detail::split_stream(std::move(out.child->stdout_pipe())).first);
  auto writer = std::move(net::detail::split_stream(std::move(out.child->stdin_pipe())).second);
  json::value greeting = json::parse(co_await greeting_line(*reader));
  auto host_key = hex::decode(std::string(greeting.at("hostKey").as_string()));
  if (!host_key || host_key->size() != 32) co_return out;
  Key computer{};
  std::copy(host_key->begin(), host_key->end(), computer.begin());
  out.session = co_await testing::connect_device(std::move(reader), std::move(writer), computer, clock);
  co_return out;
}

// The control stream with a record of every terminal status the `terms`
// events carried.
struct Control {
  DeviceStream stream;
  int next_id = 1;
  std::vector<json::value> terms_statuses;

  // The next message, or null when none comes within 30 s.
  asio::awaitable<json::value> next_message() {
    static base::SystemClock clock;
    auto next = co_await base::timeout(clock, std::chrono::seconds(30), stream.next_json());
    co_return next ? std::move(*next) : json::value(nullptr);
  }

  asio::awaitable<json::value> request(json::object request) {
    request["id"] = next_id++;
    co_await stream.send(json::serialize(request));
    for (int message = 0; message < 1000; ++message) {
      json::value next = co_await next_message();
      if (!next.is_object()) co_return nullptr;
      if (next.as_object().contains("re")) co_return next;
      if (next.at("ev") == "terms") {
        for (const auto& row : next.at("terms").as_array()) terms_statuses.push_back(row.at("status"));
      }
    }
    co_return nullptr;
  }

  // Lists until the terminal's status passes the test, for at most 30 s.
  asio::awaitable<json::value> wait_for(std::string id, std::function<bool(const json::value&)> test) {
    auto executor = co_await asio::this_coro::executor;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    json::value last;
    while (std::chrono::steady_clock::now() < end) {
      json::object list{{"op", "list"}};
      json::value listed = co_await request(std::move(list));
      if (listed.is_null()) break;
      for (const auto& row : listed.at("data").as_array()) {
        if (row.at("id") == id.c_str()) last = row.at("status");
      }
      if (!last.is_null() && test(last)) co_return last;
      asio::steady_timer pause(executor, std::chrono::milliseconds(20));
      co_await pause.async_wait(asio::use_awaitable);
    }
    std::string shown = json::serialize(last);
    EXPECT_TRUE(false) << "the status never came; last " << shown;
    co_return last;
  }
  bool terms_showed(const std::function<bool(const json::value&)>& test) const {
    return std::any_of(terms_statuses.begin(), terms_statuses.end(), test);
  }

  // Reads events until a `terms` event has shown such a status. Events are
  // coalesced (a device gets the newest list), so the status must hold
  // still meanwhile, as it does until the test types again.
  asio::awaitable<bool> terms_event_shows(std::function<bool(const json::value&)> test) {
    for (int message = 0; message < 1000 && !terms_showed(test); ++message) {
      json::value next = co_await next_message();
      if (!next.is_object()) co_return false;
      if (next.as_object().contains("ev") && next.at("ev") == "terms") {
        for (const auto& row : next.at("terms").as_array()) terms_statuses.push_back(row.at("status"));
      }
    }
    co_return terms_showed(test);
  }
};

// A member of the status, null when absent (empty texts are left out).
json::value field(const json::value& status, std::string_view name) {
  const json::value* found = status.as_object().if_contains(name);
  return found ? *found : json::value(nullptr);
}

std::function<bool(const json::value&)> state_is(std::string state) {
  return [state](const json::value& status) {
    return status.at("state") == state.c_str() && status.at("updatedAt").to_number<double>() > 0;
  };
}

void with_device(const ClaudeHome& world, std::function<asio::awaitable<void>(Control&)> body) {
  auto daemon = world.home.start("daemon", {"run"}, world.extra_env());
  ASSERT_TRUE(file_contains(world.home.output("daemon.err"), "corvaneld running; public key "));
  asio::io_context io;
  base::SystemClock clock;
  net::testing::run_async(io, [&]() -> asio::awaitable<void> {
    Device device = co_await connect(world, clock);
    EXPECT_TRUE(device.session);
    if (!device.session) co_return;
    DeviceStream stream = co_await open_stream(*device.session, R"({"kind":"control"})");
    Control control{std::move(stream)};
    co_await body(control);
    device.session->close_session();
    device.child->kill();
  });
  daemon->signal(SIGTERM);
  EXPECT_EQ(daemon->wait(), 0);
}

void type_line(const ClaudeHome& world, const std::string& id, const std::string& line) {
  ASSERT_EQ(world.home.tmux({"send-keys", "-t", "=p-" + id + ":", "-l", line}), 0);
  ASSERT_EQ(world.home.tmux({"send-keys", "-t", "=p-" + id + ":", "Enter"}), 0);
}

TEST(ClaudeTerminal, HookEventsMoveTheStatusAndSurviveARestart) {
  ClaudeHome world;
  std::string id;
  json::value done;
  with_device(world, [&](Control& control) -> asio::awaitable<void> {
    json::object create{
        {"op", "create"}, {"cwd", world.project.string()}, {"agent", "claude"}, {"cols", 100}, {"rows", 30}};
    json::value created = co_await control.request(std::move(create));
    EXPECT_EQ(created.at("ok"), true) << created;
    if (created.at("ok") != true) co_return;
    id = std::string(created.at("data").at("id").as_string());
    auto idle_state = state_is("idle");
    auto working_state = state_is("working");
    auto blocked_state = state_is("blocked");
    auto done_state = state_is("done");

    co_await control.wait_for(id, idle_state);  // SessionStart
    // Started with the settings that add the status line.
    EXPECT_EQ(read_file(world.args), "--settings\n" + (world.home.home() / "hooks" / "claude-context.json").string() + "\n");

    // Events first, then `list`: a list's answer stands for every change
    // before it, so a change it already showed gets no event of its own.
    type_line(world, id, "hold on");
    EXPECT_TRUE(co_await control.terms_event_shows(working_state));
    co_await control.wait_for(id, working_state);
    type_line(world, id, "now");
    json::value held = co_await control.wait_for(id, done_state);
    EXPECT_EQ(held.at("msg"), "Held until now");  // read from the transcript's end

    type_line(world, id, "ask which database");
    std::function<bool(const json::value&)> asked = [](const json::value& s) {
      return s.at("state") == "blocked" && field(s, "msg") == "Which database should we use?";
    };
    EXPECT_TRUE(co_await control.terms_event_shows(asked));
    json::value asking = co_await control.wait_for(id, blocked_state);
    EXPECT_EQ(asking.at("kind"), "question");
    EXPECT_EQ(asking.at("msg"), "Which database should we use?");
    EXPECT_EQ(asking.at("options"), (json::array{"SQLite", "Postgres"}));
    type_line(world, id, "1");
    std::function<bool(const json::value&)> answered = [](const json::value& s) {
      return s.at("state") == "done" && field(s, "msg") == "Using choice 1";
    };
    EXPECT_TRUE(co_await control.terms_event_shows(answered));
    done = co_await control.wait_for(id, answered);

  });
  if (id.empty()) return;
  EXPECT_NE(read_file(world.home.file("status.json")).find("Using choice 1"), std::string::npos);
  EXPECT_NE(read_file(world.home.file("status.json")).find(R"("reporter":"claude")"), std::string::npos);

  // A new daemon reads the state back for the terminal that outlived it.
  with_device(world, [&](Control& control) -> asio::awaitable<void> {
    json::object list{{"op", "list"}};
    json::value listed = co_await control.request(std::move(list));
    json::value status;
    for (const auto& row : listed.at("data").as_array()) {
      if (row.at("id") == id.c_str()) status = row.at("status");
    }
    EXPECT_EQ(status, done);
  });
}

// One line to corvaneld.sock, as `corvanel hook` and opencode's plug-in write.
bool send_hook_line(const std::filesystem::path& socket, const std::string& term, const std::string& agent,
                    const json::value& event) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = socket.string();
  std::copy(path.begin(), path.end(), address.sun_path);
  bool sent = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  std::string line = json::serialize(json::object{{"term", term}, {"agent", agent}, {"event", event}}) + "\n";
  for (std::size_t at = 0; sent && at < line.size();) {
    ssize_t wrote = ::write(fd, line.data() + at, line.size() - at);
    sent = wrote > 0;
    at += sent ? static_cast<std::size_t>(wrote) : 0;
  }
  ::close(fd);
  return sent;
}

json::value claude_hook(const std::string& name) { return json::parse(read_file(kFakeClaude + "/hooks/" + name)); }

// The terminal's entry in status.json, null until there is one.
json::value saved_entry(const DaemonHome& home, const std::string& id) {
  boost::system::error_code bad;
  json::value saved = json::parse(read_file(home.file("status.json")), bad);
  if (bad || !saved.is_object()) return nullptr;
  const json::value* terms = saved.as_object().if_contains("terms");
  if (!terms || !terms->is_object()) return nullptr;
  const json::value* entry = terms->as_object().if_contains(id);
  return entry ? *entry : json::value(nullptr);
}

bool eventually_saved(const DaemonHome& home, const std::string& id, std::function<bool(const json::value&)> test) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    if (test(saved_entry(home, id))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(ClaudeTerminal, RecordedHookLinesOnTheSocketAsTabledAndTheirMemoryAcrossARestart) {
  ClaudeHome world;
  std::string id;
  std::string saved_before;
  json::value shown_before;
  const std::filesystem::path socket = world.home.file("corvaneld.sock");
  with_device(world, [&](Control& control) -> asio::awaitable<void> {
    json::object create{
        {"op", "create"}, {"cwd", world.project.string()}, {"agent", "claude"}, {"cols", 100}, {"rows", 30}};
    json::value created = co_await control.request(std::move(create));
    EXPECT_EQ(created.at("ok"), true) << created;
    if (created.at("ok") != true) co_return;
    id = std::string(created.at("data").at("id").as_string());
    co_await control.wait_for(id, state_is("idle"));  // the stand-in's own SessionStart

    struct Step {
      std::string agent;
      json::value event;
      std::string state, kind, msg;
      std::string reporter;
    };
    const Step steps[] = {
        {"claude", claude_hook("user-prompt-submit.json"), "working", "", "", "claude"},
        {"claude", claude_hook("permission-request-bash.json"), "blocked", "permission", "", "claude"},
        {"claude", claude_hook("stop.json"), "done", "", "Done: the files are listed.", "claude"},
        {"opencode", json::parse(R"({"type":"session.execution.started","properties":{"sessionID":"ses_1"}})"),
         "working", "", "", "opencode"},
        {"opencode",
         json::parse(R"({"type":"question.asked","properties":{"sessionID":"ses_1","id":"q1","questions":[)"
                     R"({"question":"Which database?","options":[{"label":"SQLite"},{"label":"Postgres"}]}]}})"),
         "blocked", "question", "Which database?", "opencode"},
        {"opencode", json::parse(R"({"type":"question.replied","properties":{"sessionID":"ses_1","requestID":"q1"}})"),
         "working", "", "", "opencode"},
        {"opencode",
         json::parse(R"({"type":"session.created","properties":{"sessionID":"ses_2","info":{"id":"ses_2","parentID":"ses_1"}}})"),
         "working", "", "", "opencode"},
        {"opencode", json::parse(R"({"type":"session.idle","properties":{"sessionID":"ses_2"}})"), "working", "", "",
         "opencode"},
        {"opencode", json::parse(R"({"type":"session.idle","properties":{"sessionID":"ses_1"}})"), "done", "", "",
         "opencode"},
        // The status line and other agents' words change no status.
        {"claude-context", json::parse(R"({"session_id":"s0","used":5})"), "done", "", "", "opencode"},
        {"gemini", json::parse(R"({"hook_event_name":"Stop"})"), "done", "", "", "gemini"},
    };
    for (const Step& step : steps) {
      std::string shown = step.agent + " " + json::serialize(step.event);
      EXPECT_TRUE(send_hook_line(socket, id, step.agent, step.event)) << shown;
      // A line for a terminal the daemon does not know is dropped.
      EXPECT_TRUE(send_hook_line(socket, "ffffffff", step.agent, step.event));
      json::value status = co_await control.wait_for(id, [&](const json::value& s) {
        return s.at("state") == step.state.c_str() && field(s, "kind") == (step.kind.empty() ? json::value(nullptr) : json::value(step.kind)) &&
               (step.msg.empty() || field(s, "msg") == step.msg.c_str());
      });
      EXPECT_EQ(status.at("state"), step.state.c_str()) << shown;
      if (step.kind == "question") {
        EXPECT_EQ(status.at("options"), (json::array{"SQLite", "Postgres"}));
      }
      if (step.kind == "permission") {
        EXPECT_TRUE(status.as_object().contains("keys")) << status;
      }
      EXPECT_TRUE(eventually_saved(world.home, id, [&](const json::value& entry) {
        return entry.is_object() && entry.at("reporter") == step.reporter.c_str();
      })) << shown << " " << saved_entry(world.home, id);
    }
    EXPECT_TRUE(saved_entry(world.home, "ffffffff").is_null());
    // opencode's session facts are kept, the child among them.
    json::value entry = saved_entry(world.home, id);
    std::string text = json::serialize(entry);
    EXPECT_NE(text.find("ses_2"), std::string::npos) << text;
    EXPECT_NE(text.find("ses_1"), std::string::npos) << text;

    json::object list{{"op", "list"}};
    json::value listed = co_await control.request(std::move(list));
    for (const auto& row : listed.at("data").as_array())
      if (row.at("id") == id.c_str()) shown_before = row.at("status");
  });
  if (id.empty()) return;
  saved_before = json::serialize(saved_entry(world.home, id));

  // The next daemon puts the memory back and saves it unchanged.
  with_device(world, [&](Control& control) -> asio::awaitable<void> {
    json::object list{{"op", "list"}};
    json::value listed = co_await control.request(std::move(list));
    json::value status;
    for (const auto& row : listed.at("data").as_array())
      if (row.at("id") == id.c_str()) status = row.at("status");
    EXPECT_EQ(status, shown_before);
    // A child's end still changes nothing: the children came back too.
    EXPECT_TRUE(send_hook_line(socket, id, "opencode",
                               json::parse(R"({"type":"session.error","properties":{"sessionID":"ses_2","error":{"name":"Boom"}}})")));
    // Lines on separate connections may be taken in any order: one at a time.
    auto reporter_is = [&](const char* reporter) {
      return eventually_saved(world.home, id, [reporter](const json::value& saved) {
        return saved.is_object() && saved.at("reporter") == reporter;
      });
    };
    EXPECT_TRUE(reporter_is("opencode"));
    // Another reporter and back: what this daemon writes is what the last one saved.
    EXPECT_TRUE(send_hook_line(socket, id, "other", json::parse("{}")));
    EXPECT_TRUE(reporter_is("other"));
    EXPECT_TRUE(send_hook_line(socket, id, "gemini", json::parse("{}")));
    EXPECT_TRUE(eventually_saved(world.home, id, [&](const json::value& saved) { return json::serialize(saved) == saved_before; }));
    json::object list_again{{"op", "list"}};
    json::value again = co_await control.request(std::move(list_again));
    for (const auto& row : again.at("data").as_array())
      if (row.at("id") == id.c_str()) {
        EXPECT_EQ(row.at("status"), shown_before);
      }
  });
}

}  // namespace
}  // namespace corvanel::daemon
