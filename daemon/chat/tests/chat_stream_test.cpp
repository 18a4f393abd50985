// The chat stream's question reads, Codex's self-update and a team viewer's
// stream, served in the test's own process: a host on a private tmux server
// whose agents are the screen-agent stand-in, and devices on session pairs
// served as this computer's own connection or as a team viewer's, so the
// host's shared records can be looked at after each page.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <boost/json.hpp>

#include "base/clock.hpp"
#include "base/task.hpp"
#include "daemon/agents/status_map.hpp"
#include "daemon/chat/agent_state.hpp"
#include "daemon/chat/chat_stream.hpp"
#include "daemon/chat/shared_chat_view.hpp"
#include "daemon/context/host_context.hpp"
#include "daemon/history/read_conversation.hpp"
#include "daemon/records/team.hpp"
#include "daemon/serving/connection.hpp"
#include "daemon/serving/hello.hpp"
#include "daemon/serving/services.hpp"
#include "daemon/serving/tests/device_fixture.hpp"
#include "daemon/terminals/lifecycle.hpp"
#include "daemon/terminals/tests/term_stream_fixture.hpp"
#include "daemon/terminals/tmux_commands.hpp"
#include "daemon/terminals/tests/registry_fixture.hpp"
#include "net/tests/run_async.hpp"
#include "net/tests/session_fixture.hpp"

namespace corvanel::daemon {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using testing::DeviceStream;
using testing::eventually;
using testing::open_stream;
using testing::read_file;
using testing::RegistryHome;
using testing::run;
using testing::wait_until;
using testing::write_file;

constexpr std::string_view kRollout = "0195a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";

class ChatStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    // bash runs the pane's command in place, so tmux names the stand-in's
    // own program as the pane's command, as it does for the real agents.
    setenv("SHELL", "/bin/bash", 1);
    auto sessions = open_sessions(home.paths(), clock);
    ASSERT_TRUE(sessions) << display_session_error(sessions.error());
    host = new_host_context(std::move(*sessions), std::nullopt);
    host->data_paths.value = AgentDataPaths{home.folder("codex"), home.folder("claude"), home.folder("db") / "x.db"};
    auto serving = std::make_shared<ServingServices>();
    serving->chat = chat_stream_body();
    services = serving;
  }

  // A terminal of `agent` on conversation `session`, running the stand-in
  // with `settings`; its window's sizes after each resize go to `sizes`.
  std::string start(const std::string& agent, const std::string& session,
                    std::map<std::string, std::string> settings = {}) {
    const fs::path dir = home.folder("work-" + agent);
    sizes = dir / "sizes";
    settings["SCREEN_AGENT"] = agent;
    settings["SCREEN_SIZES"] = sizes.string();
    std::string script = "#!/bin/sh\n";
    for (const auto& [name, value] : settings) script += "export " + name + "='" + value + "'\n";
    script += "exec python3 '" + std::string(SUPPORT_DIR) + "/screen-agent'\n";
    fs::path wrapper = dir / "agent";
    write_file(wrapper, script);
    fs::permissions(wrapper, fs::perms::owner_all);
    host->sessions->set_start_command(agent, wrapper.string());
    TerminalSpec plan{.cwd = dir.string(), .agent = agent, .cols = 80, .rows = 24};
    auto term = run(create_terminal(*host->sessions, std::move(plan)));
    EXPECT_TRUE(term) << display_session_error(term.error());
    if (!term) return {};
    run(set_agent_session(*host->sessions, term->id, session));
    const std::string marker = agent == "claude" ? "Claude Code" : "Codex";
    EXPECT_TRUE(eventually([&] { return screen(term->id).find(marker) != std::string::npos; })) << screen(term->id);
    return term->id;
  }

  // A Claude Code terminal on conversation `session`, whose transcript
  // holds `messages` messages.
  std::string long_claude(const std::string& session, int messages = 200) {
    fs::path project = home.folder("claude") / "projects" / "-work";
    fs::create_directories(project);
    std::string lines;
    for (int n = 0; n < messages; ++n)
      lines += R"({"type":"user","uuid":")" + session + "-" + std::to_string(n) +
               R"(","timestamp":"2025-03-04T05:06:07.000Z","message":{"content":")" + std::string(500, 'm') + "\"}}\n";
    write_file(project / (session + ".jsonl"), lines);
    return start("claude", session);
  }
  fs::path transcript(const std::string& session) const {
    return home.folder("claude") / "projects" / "-work" / (session + ".jsonl");
  }

  std::string screen(const std::string& term) const { return home.tmux({"capture-pane", "-p", "-t", "=p-" + term + ":"}); }

  // The window sizes the stand-in saw, one "COLSxROWS" each.
  std::vector<std::string> seen_sizes() const {
    std::vector<std::string> out;
    std::string text = read_file(sizes);
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      out.push_back(json::value_to<std::string>(json::parse(text.substr(at, end - at))));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
  }

  // A Claude Code terminal asking a question with 30 choices while its
  // status says so; a 24-row window shows 16 of them.
  std::string asking_claude() {
    fs::path project = home.folder("claude") / "projects" / "-work";
    fs::create_directories(project);
    write_file(project / "s1.jsonl",
               R"({"type":"user","uuid":"u1","timestamp":"2025-03-04T05:06:07.000Z","message":{"content":"pick one"}})"
               "\n");
    std::string term = start("claude", "s1", {{"SCREEN_QUESTION", "long"}});
    EXPECT_TRUE(set_terminal_status(host->terminals, term, blocked_status("question", "Which database?"), false));
    return term;
  }

  // Serves one connection, this computer's own or a team member's with
  // `role`, while `body` talks to it as the device.
  void talk(std::optional<records::TeamRole> role, std::function<asio::awaitable<void>(net::Session&)> body) {
    asio::io_context io;
    net::testing::run_async(io, [&]() -> asio::awaitable<void> {
      auto pair = net::testing::connect_sessions(io, clock);
      auto executor = co_await asio::this_coro::executor;
      base::spawn(executor, serve_session(host, std::move(pair.computer), ConnectionSetup{role, std::nullopt, std::nullopt},
                                          services, clock))
          .detach();
      co_await body(pair.device);
      pair.device.close_session();
    });
  }

  // True once the question read whole is kept under the screen the terminal
  // shows now, captured as the daemon captures it; false after 30 s.
  asio::awaitable<bool> question_kept_under_screen(const std::string& term) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      auto now = co_await capture_screen(*host->sessions, term);
      const TerminalRecord held = record(term);
      if (now.ok() && held.question_cache && held.question_cache->screen == *now) co_return true;
      co_await clock.sleep_for(100ms);
    }
    co_return false;
  }

  TerminalRecord record(const std::string& term) const {
    std::lock_guard lock(host->terminals.mutex);
    const TerminalRecord* found = host->terminals.value.find(term);
    return found != nullptr ? *found : TerminalRecord{};
  }

  // Puts a model-menu record on the terminal, as a pass that saw a menu does.
  void give_menu_record(const std::string& term) {
    std::lock_guard lock(host->terminals.mutex);
    AgentSnapshot snapshot;
    update_model_menu_record(host->terminals.value.of(term), agent_driver(AgentKind::codex),
                             LiveConversation{.agent = AgentKind::codex}, ModelMenu{}, std::nullopt, snapshot,
                             [] { return std::string("0000beef"); }, std::chrono::steady_clock::now());
  }

  RegistryHome home;
  base::SystemClock clock;
  std::shared_ptr<HostContext> host;
  std::shared_ptr<const ServingServices> services;
  fs::path sizes;
};

constexpr std::string_view kTooMuchHistoryText = "too much chat history open on this connection; close another chat";

std::string chat_open(const std::string& term) {
  return json::serialize(json::object{{"kind", "chat"}, {"term", term}, {"latest", true}});
}

base::SystemClock page_clock;

// The next page that has `key`, or null when none came in 20 s.
asio::awaitable<json::value> page_with(DeviceStream& chat, std::string_view key) {
  for (;;) {
    auto page = co_await base::timeout(page_clock, 20s, chat.next_json());
    if (!page || !page->is_object()) co_return json::value(nullptr);
    if (page->as_object().contains(key)) co_return std::move(*page);
  }
}

// The next page as it came, or "" when none came in 20 s.
asio::awaitable<std::string> next_text(DeviceStream& chat) {
  auto message = co_await base::timeout(page_clock, 20s, chat.next());
  const std::string* text = message ? std::get_if<std::string>(&*message) : nullptr;
  co_return text != nullptr ? *text : std::string();
}

json::array choices(int shown) {
  json::array out;
  for (int n = 1; n <= shown; ++n)
    out.push_back(json::object{{"label", "Database " + std::to_string(n)}, {"marked", n == 1}, {"n", n}});
  return out;
}

// A question status's whole question is read once with the window enlarged
// and cached by its screen: another pass on the same screen takes it from
// the cache and leaves the window alone; a changed screen is read again.
TEST_F(ChatStreams, AQuestionReadWholeIsReusedWhileTheScreenStaysTheSame) {
  const std::string term = asking_claude();
  talk(std::nullopt, [&](net::Session& device) -> asio::awaitable<void> {
    DeviceStream first = co_await open_stream(device, chat_open(term));
    json::value asked = co_await page_with(first, "asks");
    EXPECT_TRUE(asked.is_object()) << "no question page";
    if (!asked.is_object()) co_return;
    EXPECT_EQ(asked.at("asks"), "Which database should we use?");
    EXPECT_EQ(asked.at("choices"), choices(30)) << "all 30, drawn in the enlarged window";
    EXPECT_EQ(asked.at("more"), false);
    EXPECT_TRUE(co_await wait_until([&] { return seen_sizes().size() == 2; }));
    EXPECT_EQ(seen_sizes(), (std::vector<std::string>{"80x250", "80x24"}));
    TerminalRecord held = record(term);
    EXPECT_TRUE(held.question_cache && held.question_cache->question &&
                held.question_cache->question->choices.size() == 30u);
    EXPECT_TRUE(held.question_seen && held.question_seen->question.choices.size() == 30u);

    // A second stream's first pass sees the same screen: the cached question,
    // and the window is not enlarged again.
    DeviceStream second = co_await open_stream(device, chat_open(term));
    json::value again = co_await page_with(second, "asks");
    EXPECT_TRUE(again.is_object()) << "no question page on the second stream";
    if (!again.is_object()) co_return;
    EXPECT_EQ(again.at("choices"), choices(30));
    EXPECT_EQ(again.at("more"), false);
    EXPECT_EQ(seen_sizes(), (std::vector<std::string>{"80x250", "80x24"}));

    // A smaller window draws fewer choices: a new screen, read whole again
    // by the streams still open.
    home.tmux({"resize-window", "-t", "=p-" + term + ":", "-y", "20"});
    const std::vector<std::string> reread{"80x250", "80x24", "80x20", "80x250", "80x20"};
    EXPECT_TRUE(co_await wait_until([&] { return seen_sizes().size() >= reread.size(); }, 30s)) << read_file(sizes);
    std::vector<std::string> seen = seen_sizes();
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + std::ptrdiff_t(std::min(seen.size(), reread.size()))),
              reread);
    // On a busy machine that read may have caught the agent still drawing
    // for the new size, and a later pass reads the settled screen whole once
    // more: wait until the question is kept under the screen as it stands.
    EXPECT_TRUE(co_await question_kept_under_screen(term)) << read_file(sizes);
    seen = seen_sizes();
    DeviceStream third = co_await open_stream(device, chat_open(term));
    json::value once_more = co_await page_with(third, "asks");
    EXPECT_TRUE(once_more.is_object()) << "no question page on the third stream";
    if (!once_more.is_object()) co_return;
    EXPECT_EQ(once_more.at("choices"), choices(30));
    EXPECT_EQ(seen_sizes(), seen) << "the new screen was cached too";
  });
}

// While text is being typed into a question that goes on, each key changes
// its screen: the question read whole stands for 1.5 s after the last text,
// and the window is not enlarged again until the typing stops.
TEST_F(ChatStreams, AQuestionBeingTypedIntoKeepsItsWholeReading) {
  const std::string term = asking_claude();
  talk(std::nullopt, [&](net::Session& device) -> asio::awaitable<void> {
    DeviceStream first = co_await open_stream(device, chat_open(term));
    json::value asked = co_await page_with(first, "asks");
    EXPECT_TRUE(co_await wait_until([&] { return seen_sizes().size() == 2; }));
    const std::vector<std::string> whole{"80x250", "80x24"};
    EXPECT_EQ(seen_sizes(), whole);

    // Text typed every 200 ms, as say does while the person answers; the
    // screen it changes stands in here as a smaller window.
    std::atomic<bool> typing = true;
    auto type_along = [&]() -> asio::awaitable<void> {
      while (typing) {
        {
          std::lock_guard lock(host->terminals.mutex);
          host->terminals.value.of(term).question_typed_at = host->sessions->clock().now();
        }
        co_await clock.sleep_for(200ms);
      }
    };
    base::Task typist = base::spawn(co_await asio::this_coro::executor, type_along());
    EXPECT_TRUE(co_await wait_until([&] {
      std::lock_guard lock(host->terminals.mutex);
      return host->terminals.value.of(term).question_typed_at.has_value();
    }));
    home.tmux({"resize-window", "-t", "=p-" + term + ":", "-y", "20"});
    EXPECT_TRUE(co_await wait_until([&] { return seen_sizes().size() == 3; })) << read_file(sizes);
    DeviceStream second = co_await open_stream(device, chat_open(term));
    json::value typed_into = co_await page_with(second, "asks");
    EXPECT_TRUE(typed_into.is_object()) << "no question page while typing";
    if (typed_into.is_object()) {
      EXPECT_EQ(typed_into.at("choices"), choices(30));
    }
    EXPECT_EQ(seen_sizes(), (std::vector<std::string>{"80x250", "80x24", "80x20"})) << "not read whole while typed into";

    typing = false;
    const std::vector<std::string> reread{"80x250", "80x24", "80x20", "80x250", "80x20"};
    EXPECT_TRUE(co_await wait_until([&] { return seen_sizes() == reread; }, 30s)) << read_file(sizes);
  });
}

// While Codex updates itself the stream sends its page once, nothing else
// (no turn, doing or settings), and the terminal's model-menu record goes
// in every pass; the end of the update starts the conversation afresh.
TEST_F(ChatStreams, CodexUpdatingItselfIsOnePageAndItsEndIsAReset) {
  const fs::path rollout = home.folder("codex") / "sessions" / "2026" / "12" / "01" /
                           ("rollout-2026-12-01T10-00-00-" + std::string(kRollout) + ".jsonl");
  fs::create_directories(rollout.parent_path());
  write_file(rollout, R"({"timestamp":"2026-12-01T10:00:00.000Z","type":"session_meta","payload":{"id":")" +
                          std::string(kRollout) + R"(","cwd":")" + home.folder("work-codex").string() + "\"}}\n" +
                          R"({"type":"event_msg","payload":{"type":"item_completed","item":{"id":"m1","type":"UserMessage",)"
                          R"("content":[{"text":"hello"}]}}})" "\n");
  const std::string term = start("codex", std::string(kRollout), {{"SCREEN_UPDATING", "until-enter"}});
  give_menu_record(term);
  talk(std::nullopt, [&](net::Session& device) -> asio::awaitable<void> {
    DeviceStream chat = co_await open_stream(device, chat_open(term));
    EXPECT_EQ(co_await next_text(chat),
              R"({"settings":{},"history":{"pending":0},"none":"codex is updating itself.","why":"updating"})");
    EXPECT_FALSE(record(term).menu);
    // A later pass of the update removes the record again, and sends nothing.
    give_menu_record(term);
    EXPECT_TRUE(co_await wait_until([&] { return !record(term).menu; }));

    home.tmux({"send-keys", "-t", "=p-" + term + ":", "Enter"});
    // Read afresh from the rollout, in the row's own field order.
    EXPECT_EQ(co_await next_text(chat), R"({"settings":{},"history":{"pending":0},"reset":true,"agent":"codex",)"
                                        R"("items":[{"id":"m1","kind":"user","text":"hello"}]})");
    // The conversation's agent-state pages follow, the turn among them.
    json::value turn = co_await page_with(chat, "turn");
    EXPECT_EQ(turn, json::parse(R"({"turn":{"on":false,"secs":0}})"));
  });
}

// A team viewer's stream: the same kinds of pages, but the question only as
// far as the screen shows it, the window never enlarged, and none of the
// host's question or menu records written or removed. Searching and asking
// for more rows are reading, which it may do.
TEST_F(ChatStreams, AViewerReadsTheScreenAsItIsAndLeavesTheSharedRecordsAlone) {
  const std::string claude = asking_claude();
  const fs::path claude_sizes = sizes;
  const std::string codex = start("codex", std::string(kRollout), {{"SCREEN_UPDATING", "1"}});
  give_menu_record(codex);
  talk(records::TeamRole::viewer, [&](net::Session& device) -> asio::awaitable<void> {
    DeviceStream chat = co_await open_stream(device, chat_open(claude));
    json::value reset = co_await page_with(chat, "reset");
    EXPECT_TRUE(reset.is_object()) << "no reset page";
    if (!reset.is_object()) co_return;
    EXPECT_EQ(reset.at("items").as_array().size(), 1u);
    json::value asked = co_await page_with(chat, "asks");
    EXPECT_TRUE(asked.is_object()) << "no question page";
    if (!asked.is_object()) co_return;
    EXPECT_EQ(asked.at("asks"), "Which database should we use?");
    EXPECT_EQ(asked.at("choices"), choices(16)) << "what the 24-row window shows";
    // Claude Code's "↓ 14 more" line: the list goes on below the window.
    EXPECT_EQ(asked.at("more"), true);
    EXPECT_EQ(read_file(claude_sizes), "") << "the window was resized";
    TerminalRecord held = record(claude);
    EXPECT_FALSE(held.question_cache);
    EXPECT_FALSE(held.question_seen);
    EXPECT_FALSE(held.menu);

    co_await chat.send(R"({"search":"PICK","request":3})");
    json::value found = co_await page_with(chat, "history");
    EXPECT_EQ(found, json::parse(R"({"history":{"search":{"before":null,"hits":[{"count":1,"found":"pick","id":"u1",)"
                                 R"("kind":"user","left":"","right":" one"}],"incomplete":false,"next":null,"request":3}}})"));
    co_await chat.send(R"({"more":true})");
    json::value more = co_await page_with(chat, "earlier");
    EXPECT_EQ(more, json::parse(R"({"earlier":true,"history":{"pending":0},"items":[],"older":0})"));

    DeviceStream updating = co_await open_stream(device, chat_open(codex));
    EXPECT_EQ(co_await next_text(updating),
              R"({"settings":{},"history":{"pending":0},"none":"codex is updating itself.","why":"updating"})");
    EXPECT_TRUE(record(codex).menu) << "a viewer's pass removed the model-menu record";
  });
}

// The streams of one terminal share its view, counted once against the
// connection's limit; a view of another terminal that would take the
// connection past it is refused; the last stream to close frees the view.
TEST_F(ChatStreams, AConnectionHoldsViewsUpToItsLimitAndTheLastStreamFreesAView) {
  const std::string first = long_claude("s1");
  const std::string second = long_claude("s2");
  std::size_t one_view = 0;
  talk(std::nullopt, [&](net::Session& device) -> asio::awaitable<void> {
    DeviceStream chat = co_await open_stream(device, chat_open(first));
    EXPECT_TRUE((co_await page_with(chat, "reset")).is_object());
    std::shared_ptr<SharedChatView> shared = record(first).shared_chat.lock();
    EXPECT_TRUE(shared);
    if (shared) one_view = shared->bytes->load();
  });
  ASSERT_GT(one_view, 0u);
  EXPECT_TRUE(eventually([&] { return record(first).shared_chat.expired(); })) << "the view outlived its stream";

  auto serving = std::make_shared<ServingServices>();
  serving->chat = chat_stream_body(one_view + one_view / 2);
  services = serving;
  talk(std::nullopt, [&](net::Session& device) -> asio::awaitable<void> {
    DeviceStream a = co_await open_stream(device, chat_open(first));
    EXPECT_TRUE((co_await page_with(a, "reset")).is_object());
    DeviceStream again = co_await open_stream(device, chat_open(first));
    EXPECT_TRUE((co_await page_with(again, "reset")).is_object()) << "a view the connection holds costs nothing more";
    EXPECT_EQ(record(first).shared_chat.use_count(), 2) << "one view for both streams";
    DeviceStream b = co_await open_stream(device, chat_open(second));
    EXPECT_EQ(co_await b.reset_reason(), kTooMuchHistoryText);
  });
  EXPECT_TRUE(eventually([&] { return record(first).shared_chat.expired() && record(second).shared_chat.expired(); }));
}

// Three chats opened at once on long records, each read first from its end:
// however small those first reads, the whole records that follow are read
// one at a time and counted, and only one fits under the limit.
TEST_F(ChatStreams, ChatsOpenedAtOnceAreBoundByTheirWholeRecords) {
  std::vector<std::string> terms;
  std::vector<std::shared_ptr<SharedChatView>> views;
  for (std::string session : {"s1", "s2", "s3"}) {
    terms.push_back(long_claude(session, 1000));
    // Read from the end first, as records of many megabytes are.
    views.push_back(shared_chat_view(*host, terms.back()));
    views.back()->view->tail_first = history::TailFirst{.above = 0, .first_tail = 16 * 1024};
  }
  history::ConversationView whole;
  (void)history::read_record_file(whole, transcript("s1"), AgentKind::claude);
  const std::size_t one_view = whole.state.bytes;
  ASSERT_GT(one_view, 0u);

  auto serving = std::make_shared<ServingServices>();
  serving->chat = chat_stream_body(one_view + one_view / 2);
  services = serving;
  talk(std::nullopt, [&](net::Session& device) -> asio::awaitable<void> {
    std::vector<DeviceStream> chats;
    for (const std::string& term : terms) chats.push_back(co_await open_stream(device, chat_open(term)));
    int refused = 0;
    int kept = 0;
    for (DeviceStream& chat : chats) {
      auto reason = co_await base::timeout(page_clock, 10s, chat.reset_reason());
      if (!reason) {
        ++kept;
      } else {
        EXPECT_EQ(*reason, kTooMuchHistoryText);
        ++refused;
      }
    }
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(refused, 2);
  });
}

}  // namespace
}  // namespace corvanel::daemon
