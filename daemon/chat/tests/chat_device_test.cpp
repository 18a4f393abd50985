// The chat stream through the real daemon: a device on `corvaneld stdio`
// (which reaches the daemon over attach.sock) follows a terminal whose pane
// runs a stand-in Claude Code that appends to its transcript.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "base/clock.hpp"
#include "daemon/records/terms.hpp"
#include "daemon/serving/tests/device_fixture.hpp"
#include "daemon/serving/tests/stdio_device.hpp"
#include "tests/support/daemon_process.hpp"

namespace corvanel::daemon {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using testing::DaemonHome;
using testing::DeviceStream;
using testing::open_stream;
using testing::talk_through_stdio;

constexpr std::string_view kTerm = "0c41a9e2";

std::string user_line(const std::string& uuid, const std::string& text) {
  json::object line{{"type", "user"}, {"uuid", uuid}, {"timestamp", "2025-03-04T05:06:07.000Z"},
                    {"message", json::object{{"content", text}}}};
  return json::serialize(line) + "\n";
}

// A Claude Code terminal on conversation "s1" whose transcript holds `rows`
// messages; the pane's stand-in appends an agent line for each line typed.
// It runs under the name "claude": the agent of a terminal is found by the
// pane's command, and a pane running a shell has none.
fs::path claude_terminal(const DaemonHome& home, std::size_t rows) {
  fs::create_directories(home.home());
  records::Term term{.id = std::string(kTerm), .name = "agent", .cwd = home.home().string(), .agent = "claude",
                     .created_at = 1};
  term.agent_session = "s1";
  testing::write_file(home.file("state.json"), records::write_state({records::StoredTerm{term, std::nullopt}}));
  fs::path projects = home.home().parent_path() / ".claude" / "projects" / "-work";
  fs::create_directories(projects);
  fs::path transcript = projects / "s1.jsonl";
  std::ofstream out(transcript);
  for (std::size_t i = 0; i < rows; ++i) out << user_line("u" + std::to_string(i), "message " + std::to_string(i));
  out.close();
  fs::path agent = home.file("fake-claude");
  std::string rule;
  for (int i = 0; i < 60; ++i) rule += "\u2500";
  // "ask" draws a choice list under a rule instead, as Claude Code asks.
  testing::write_file(agent, "#!/bin/sh\nn=0\nwhile IFS= read -r line; do n=$((n+1)); "
                             "if [ \"$line\" = ask ]; then printf '%s\\n' '" + rule + "' "
                             "' Which one?' ' \u276F 1. Red' '   2. Blue'; continue; fi; printf "
                             "'{\"type\":\"assistant\",\"uuid\":\"live%s\",\"message\":{\"content\":[{\"type\":"
                             "\"text\",\"text\":\"%s\"}]}}\\n' \"$n\" \"$line\" >> '" +
                                 transcript.string() + "'; done\n");
  fs::permissions(agent, fs::perms::owner_all);
  const std::string command = "bash -c 'exec -a claude /bin/sh " + agent.string() + "'";
  EXPECT_EQ(home.tmux({"new-session", "-d", "-s", "p-" + std::string(kTerm), "-x", "80", "-y", "24", command}), 0);
  return transcript;
}

// The next page, or null after `limit`.
asio::awaitable<json::value> next_page(DeviceStream& chat, std::chrono::seconds limit = 20s) {
  static base::SystemClock clock;
  auto page = co_await base::timeout(clock, limit, chat.next_json());
  co_return page ? std::move(*page) : json::value(nullptr);
}

// A page of the agent's state rather than of rows.
bool state_page(const json::value& page) {
  const json::object& object = page.as_object();
  return object.contains("doing") || object.contains("turn") || object.contains("asks") ||
         (object.contains("settings") && !object.contains("items") && !object.contains("none"));
}

std::size_t items_of(const json::value& page) { return page.at("items").as_array().size(); }

// A field of /proc/<pid>/status, such as "VmRSS", in kB.
std::size_t status_kb(const std::string& pid, std::string_view field) {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(std::string(field) + ":", 0) == 0) return std::stoul(line.substr(field.size() + 1));
  }
  return 0;
}

// A transcript of `turns` tool calls whose results are 8000 bytes each, as
// long sessions are: their rows keep only the first 3000.
void write_long_transcript(const fs::path& transcript, std::size_t turns) {
  std::ofstream out(transcript, std::ios::trunc);
  const std::string result(8000, 'r');
  for (std::size_t n = 0; n < turns; ++n) {
    const std::string id = std::to_string(n);
    out << user_line("u" + id, "step " + id);
    out << R"({"type":"assistant","uuid":"a)" << id << R"(","message":{"content":[{"type":"tool_use","id":"t)" << id
        << R"(","name":"Bash","input":{"command":"cat f)" << id << R"("}}]}})" << "\n";
    out << R"({"type":"user","uuid":"r)" << id << R"(","message":{"content":[{"type":"tool_result","tool_use_id":"t)"
        << id << R"(","content":")" << result << R"("}]}})" << "\n";
  }
}

// Takes pages until the stream's reset page came and nothing is pending.
asio::awaitable<bool> drain_first_pages(DeviceStream& chat);

std::string chat_open(bool latest) {
  return json::serialize(json::object{{"kind", "chat"}, {"term", kTerm}, {"latest", latest}});
}

TEST(ChatDevice, LatestGivesTheResetPageEarlierPiecesMoreRowsSearchAndLiveRows) {
  DaemonHome home;
  claude_terminal(home, 1000);
  talk_through_stdio(home, [&](net::Session& device) -> asio::awaitable<void> {
    DeviceStream chat = co_await open_stream(device, chat_open(true));
    json::value first = co_await next_page(chat);
    EXPECT_TRUE(first.is_object()) << "no first page";
    if (!(first.is_object())) co_return;
    EXPECT_EQ(first.at("reset"), true);
    EXPECT_EQ(first.at("agent"), "claude");
    EXPECT_EQ(first.at("older"), 700);
    EXPECT_TRUE(first.at("settings").is_object());
    const auto& items = first.at("items").as_array();
    EXPECT_FALSE(items.empty());
    if (items.empty()) co_return;
    EXPECT_EQ(items.back().at("id"), "u999");
    std::int64_t pending = first.at("history").at("pending").as_int64();
    EXPECT_EQ(pending + static_cast<std::int64_t>(items.size()), 300);

    // The earlier pieces follow by themselves, newest first, until none is pending.
    std::size_t received = items.size();
    while (pending > 0) {
      json::value page = co_await next_page(chat);
      EXPECT_TRUE(page.is_object()) << "an earlier piece is missing";
      if (!(page.is_object())) co_return;
      if (!page.as_object().contains("earlier")) continue;  // an agent-state page
      received += items_of(page);
      pending = page.at("history").at("pending").as_int64();
    }
    EXPECT_EQ(received, 300u);

    // Three more requests bring 300, 300 and 100 rows; then an empty answer.
    for (std::size_t want : {300u, 300u, 100u}) {
      co_await chat.send(R"({"more":true})");
      std::size_t got = 0;
      while (got < want) {
        json::value page = co_await next_page(chat);
        EXPECT_TRUE(page.is_object()) << "more rows are missing after " << got;
        if (!(page.is_object())) co_return;
        if (page.as_object().contains("earlier")) got += items_of(page);
      }
      EXPECT_EQ(got, want);
    }
    co_await chat.send(R"({"more":true})");
    json::value nothing = co_await next_page(chat);
    EXPECT_EQ(nothing, json::parse(R"({"earlier":true,"history":{"pending":0},"items":[],"older":0})"));

    // Malformed and partial messages are ignored; a search is answered.
    co_await chat.send(R"({"more":false})");
    co_await chat.send(R"({"search":"x"})");
    co_await chat.send("not json");
    co_await chat.send(R"({"search":"Message 99","request":4})");
    json::value found = co_await next_page(chat);
    EXPECT_TRUE(found.is_object()) << testing::read_file(home.output("daemon.err"));
    if (!(found.is_object())) co_return;
    const json::object& answer = found.at("history").at("search").as_object();
    EXPECT_EQ(answer.at("request"), 4);
    // "message 99" and "message 990".."message 999".
    EXPECT_EQ(answer.at("hits").as_array().size(), 11u);
    EXPECT_EQ(answer.at("hits").as_array()[0].at("id"), "u999");
    EXPECT_TRUE(answer.at("next").is_null());

    // A row the stand-in agent writes arrives as a live page.
    EXPECT_EQ(home.tmux({"send-keys", "-t", "p-" + std::string(kTerm), "live answer", "Enter"}), 0);
    const auto typed = std::chrono::steady_clock::now();
    json::value live;
    do {
      live = co_await next_page(chat);
    } while (live.is_object() && !live.as_object().contains("items"));
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - typed);
    EXPECT_TRUE(live.is_object()) << "no live row";
    if (!(live.is_object())) co_return;
    EXPECT_FALSE(live.as_object().contains("reset"));
    EXPECT_EQ(items_of(live), 1u);
    if (!(items_of(live) == 1u)) co_return;
    EXPECT_EQ(live.at("items").as_array()[0].at("text"), "live answer");
    // The stream looks every 700 ms: this much later, it did not look.
    EXPECT_LT(waited, 10s) << "the live row took " << waited.count() << " ms";
    std::cerr << "live row after " << waited.count() << " ms\n";
  });
}

asio::awaitable<bool> drain_first_pages(DeviceStream& chat) {
  bool reset = false;
  for (;;) {
    json::value page = co_await next_page(chat, 60s);
    if (!page.is_object()) co_return false;
    const json::object& object = page.as_object();
    if (object.contains("reset")) reset = true;
    const json::value* history = object.if_contains("history");
    if (reset && history != nullptr && history->as_object().contains("pending") &&
        history->at("pending").as_int64() == 0)
      co_return true;
  }
}

// Searches for the transcript's first step until the read of the whole
// record has found it: the first read gives only the record's end.
asio::awaitable<bool> until_read_whole(DeviceStream& chat) {
  for (int request = 1; request < 600; ++request) {
    co_await chat.send(R"({"search":"step 0","request":)" + std::to_string(request) + "}");
    for (;;) {
      json::value page = co_await next_page(chat, 60s);
      if (!page.is_object()) co_return false;
      const json::value* history = page.as_object().if_contains("history");
      if (history == nullptr || !history->as_object().contains("search")) continue;
      if (!history->at("search").at("hits").as_array().empty()) co_return true;
      break;
    }
  }
  co_return false;
}

// Twelve chat streams on one long transcript share one view: the daemon
// grows by about what one stream costs, not twelve times that.
TEST(ChatDevice, TwelveStreamsOnOneLongTranscriptShareOneView) {
  DaemonHome home;
  const fs::path transcript = claude_terminal(home, 0);
  write_long_transcript(transcript, 4000);
  std::cerr << "transcript of " << fs::file_size(transcript) / (1024 * 1024) << " MiB\n";
  // Without Asan's quarantine a sanitized daemon's memory follows what it holds.
  talk_through_stdio(home, [&](net::Session& device) -> asio::awaitable<void> {
    const std::string pid = testing::read_file(home.file("corvaneld.pid"));
    EXPECT_FALSE(pid.empty());
    if (pid.empty()) co_return;
    const std::size_t before = status_kb(pid, "VmRSS");
    std::vector<DeviceStream> chats;
    chats.push_back(co_await open_stream(device, chat_open(true)));
    EXPECT_TRUE(co_await drain_first_pages(chats.back())) << "the first stream's pages";
    EXPECT_TRUE(co_await until_read_whole(chats.back()));
    const std::size_t one = status_kb(pid, "VmRSS");
    for (int n = 1; n < 12; ++n) {
      chats.push_back(co_await open_stream(device, chat_open(true)));
      EXPECT_TRUE(co_await drain_first_pages(chats.back())) << "stream " << n;
    }
    const std::size_t peak = status_kb(pid, "VmHWM");
    const std::size_t twelve = status_kb(pid, "VmRSS");
    std::cerr << "VmRSS before " << before << " kB, with one stream " << one << " kB, with twelve " << twelve
              << " kB, VmHWM " << peak << " kB\n";
    const std::size_t one_costs = one - std::min(one, before);
    EXPECT_GT(one_costs, 0u);
    EXPECT_LT(peak - std::min(peak, before), 3 * one_costs) << "twelve streams cost about one";
  }, {"ASAN_OPTIONS=quarantine_size_mb=0:detect_leaks=0"});
}

TEST(ChatDevice, WithoutLatestTheLastRowsComeAtOnceAndUnknownTerminalsAreRefused) {
  DaemonHome home;
  claude_terminal(home, 1000);
  talk_through_stdio(home, [&](net::Session& device) -> asio::awaitable<void> {
    DeviceStream unknown = co_await open_stream(device, R"({"kind":"chat","term":"ffffffff"})");
    EXPECT_EQ(co_await unknown.reset_reason(), "no such terminal");

    DeviceStream chat = co_await open_stream(device, chat_open(false));
    std::size_t received = 0;
    bool first = true;
    while (received < 300) {
      json::value page = co_await next_page(chat);
      EXPECT_TRUE(page.is_object()) << "rows are missing after " << received;
      if (!(page.is_object())) co_return;
      if (!page.as_object().contains("items")) continue;
      EXPECT_EQ(page.as_object().contains("reset"), first);
      EXPECT_FALSE(page.as_object().contains("older"));
      EXPECT_FALSE(page.as_object().contains("earlier"));
      if (first) {
        EXPECT_EQ(page.at("items").as_array()[0].at("id"), "u700");
      }
      first = false;
      received += items_of(page);
    }
    EXPECT_EQ(received, 300u);
    co_await chat.send(R"({"more":true})");
    json::value nothing;
    do {
      nothing = co_await next_page(chat);
    } while (nothing.is_object() && state_page(nothing));
    EXPECT_EQ(nothing, json::parse(R"({"earlier":true,"history":{"pending":0},"items":[],"older":0})"));
  });
}

TEST(ChatDevice, TheFirstPassSendsTheTurnAndAQuestionOnTheScreenGetsItsPage) {
  DaemonHome home;
  claude_terminal(home, 3);
  talk_through_stdio(home, [&](net::Session& device) -> asio::awaitable<void> {
    DeviceStream chat = co_await open_stream(device, chat_open(true));
    json::value first = co_await next_page(chat);
    EXPECT_TRUE(first.is_object() && first.as_object().contains("reset")) << first;
    json::value turn;
    do {
      turn = co_await next_page(chat);
    } while (turn.is_object() && !turn.as_object().contains("turn"));
    EXPECT_EQ(turn, json::parse(R"({"turn":{"on":false,"secs":0}})"));

    EXPECT_EQ(home.tmux({"send-keys", "-t", "p-" + std::string(kTerm), "ask", "Enter"}), 0);
    json::value asked;
    do {
      asked = co_await next_page(chat);
    } while (asked.is_object() && !asked.as_object().contains("asks"));
    EXPECT_TRUE(asked.is_object()) << "no question page";
    if (!asked.is_object()) co_return;
    EXPECT_EQ(asked.at("asks"), "Which one?");
    EXPECT_EQ(asked.at("about"), "Which one?");
    EXPECT_EQ(asked.at("choices"), json::parse(R"([{"label":"Red","marked":true,"n":1},{"label":"Blue","marked":false,"n":2}])"));
    EXPECT_EQ(asked.at("more"), false);
    // Not a permission status, but the screen is no approval prompt either.
    EXPECT_TRUE(asked.at("settings").is_object());
    EXPECT_FALSE(asked.at("settings").as_object().contains("approvalPrompt")) << asked;
    // Sorted keys, the question's own after "about".
    const std::string text = json::serialize(asked);
    EXPECT_LT(text.find("\"about\""), text.find("\"asks\""));
  });
}

TEST(ChatDevice, NoAgentShowsOnceAndAClosedTerminalEndsTheStream) {
  DaemonHome home;
  fs::create_directories(home.home());
  records::Term term{.id = std::string(kTerm), .name = "shell", .cwd = home.home().string(), .agent = "shell",
                     .created_at = 1};
  testing::write_file(home.file("state.json"), records::write_state({records::StoredTerm{term, std::nullopt}}));
  EXPECT_EQ(home.tmux({"new-session", "-d", "-s", "p-" + std::string(kTerm), "sleep 100000"}), 0);
  talk_through_stdio(home, [&](net::Session& device) -> asio::awaitable<void> {
    DeviceStream chat = co_await open_stream(device, chat_open(true));
    json::value none = co_await next_page(chat);
    EXPECT_EQ(none, json::parse(R"({"settings":{},"history":{"pending":0},"none":"No agent is running in this terminal.",)"
                                R"("why":"no-agent"})"));
    DeviceStream control = co_await open_stream(device, R"({"kind":"control"})");
    // Past conversations: a bad cursor is refused, and no cursor gives a bare list.
    int answered = 0;
    for (std::string request : {R"({"id":7,"op":"conversations","pastCursor":"[1,\"shell\",\"a\"]"})",
                                R"({"id":8,"op":"conversations"})", R"({"id":9,"op":"conversations","pastCursor":""})"}) {
      co_await control.send(request);
      json::value answer;
      do {
        answer = co_await next_page(control);
      } while (answer.is_object() && answer.as_object().if_contains("re") == nullptr);
      if (!answer.is_object()) break;
      const std::int64_t re = answer.at("re").as_int64();
      ++answered;
      if (re == 7) {
        EXPECT_EQ(answer.at("error"), "invalid history cursor") << answer;
      } else if (re == 8) {
        EXPECT_TRUE(answer.at("data").is_array()) << answer;
      } else {
        EXPECT_EQ(answer.at("data").at("next"), nullptr) << answer;
      }
    }
    EXPECT_EQ(answered, 3);
    co_await control.send(R"({"id":1,"op":"kill","term":")" + std::string(kTerm) + R"("})");
    EXPECT_EQ(co_await chat.reset_reason(), "the terminal was closed");
  });
}

// The terminal's chat preview in the answer to a list, or null when no
// answer came.
asio::awaitable<json::value> list_preview(DeviceStream& control, std::int64_t id) {
  co_await control.send(R"({"id":)" + std::to_string(id) + R"(,"op":"list"})");
  json::value answer;
  do {
    answer = co_await next_page(control);
  } while (answer.is_object() && (answer.as_object().if_contains("re") == nullptr || answer.at("re") != id));
  if (!answer.is_object()) co_return json::value(nullptr);
  for (const auto& row : answer.at("data").as_array()) {
    if (row.at("id") != json::value(std::string(kTerm))) continue;
    EXPECT_EQ(row.at("chat"), "claude");
    const auto* text = row.as_object().if_contains("preview");
    co_return text != nullptr ? *text : json::value("");
  }
  co_return json::value(nullptr);
}

// The list's chat preview follows the conversation through the view kept
// for the terminal: empty after a person's message, the agent's reply once
// it is written, shortened to 200 characters.
TEST(ChatDevice, TheListShowsTheAgentsLastReplyAsItsChatPreview) {
  DaemonHome home;
  claude_terminal(home, 3);
  talk_through_stdio(home, [&](net::Session& device) -> asio::awaitable<void> {
    DeviceStream control = co_await open_stream(device, R"({"kind":"control"})");
    std::int64_t id = 0;
    EXPECT_EQ(co_await list_preview(control, ++id), "");
    const std::string reply = "a reply of " + std::string(240, 'x');
    for (const std::string& typed : {std::string("short reply"), reply}) {
      EXPECT_EQ(home.tmux({"send-keys", "-t", "p-" + std::string(kTerm), "-l", typed}), 0);
      EXPECT_EQ(home.tmux({"send-keys", "-t", "p-" + std::string(kTerm), "Enter"}), 0);
      const std::string want = typed.size() > 200 ? typed.substr(0, 199) + "…" : typed;
      json::value shown;
      const auto until = std::chrono::steady_clock::now() + 20s;
      do {
        shown = co_await list_preview(control, ++id);
      } while (shown != json::value(want) && std::chrono::steady_clock::now() < until);
      EXPECT_EQ(shown, json::value(want));
    }
  });
}

}  // namespace
}  // namespace corvanel::daemon
