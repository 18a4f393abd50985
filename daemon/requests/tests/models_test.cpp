// The `models` request for each agent and `create-configured` with a model
// checked against the catalogue, through dispatch_op on a private tmux
// server, with Codex's models cache and Claude Code's settings written here.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "daemon/requests/dispatch.hpp"
#include "daemon/requests/tests/upkeep_fixture.hpp"

namespace corvanel::daemon {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using testing::UpkeepHost;
using testing::run;
using testing::write_file;

// The two entries write their effort levels in different shapes, objects with an `effort` key and
// plain strings, so both forms are read. The levels differ too: `high` belongs to gpt-5.1-codex,
// while gpt-5.1 has just `medium`, and the effort case of the create test relies on that.
constexpr const char* kCodexCache = R"({"models": [
  {"slug": "gpt-5.1-codex", "display_name": "GPT-5.1 Codex", "visibility": "list",
   "supported_reasoning_levels": [{"effort": "low"}, {"effort": "high"}]},
  {"slug": "gpt-5.1", "display_name": "GPT-5.1", "visibility": "list", "supported_reasoning_levels": ["medium"]}
]})";

// The constructor writes both agents' files first and then points the host at them, so a test can
// overwrite a file under `records` before its first request.
struct ModelsHost : UpkeepHost {
  fs::path records = home.folder("records");
  ModelsHost() {
    AgentDataPaths paths{.codex = records / "codex", .claude = records / "claude"};
    fs::create_directories(paths.codex);
    fs::create_directories(paths.claude);
    write_file(paths.codex / "models_cache.json", kCodexCache);
    write_file(paths.claude / "settings.json", R"({"availableModels": ["sonnet"]})");
    {
      // `data_paths` is shared host state behind its own mutex, and the inner scope releases it
      // before a request can run.
      std::lock_guard lock(host->data_paths.mutex);
      host->data_paths.value = paths;
    }
    // The loop does not end by itself, so a terminal started with one of these scripts is still
    // there when a test counts the live ones. No script is written for gemini, which its empty
    // list depends on.
    for (const char* agent : {"codex", "claude", "opencode"}) script(agent, agent, "while :; do sleep 1000; done\n");
  }

  OpResult ask(records::Request request) { return run(dispatch_op(request, host, false)); }

  // Folds both outcomes into one string: the serialized catalogue, or "error: " and the message. A
  // failure passed on to `ids_of` therefore makes the JSON parser throw.
  std::string models(const std::string& agent) {
    records::Request request;
    request.op = "models";
    request.agent = agent;
    auto answer = ask(request);
    return answer ? json::serialize(*answer) : "error: " + answer.error().message;
  }

  // An empty string stands for an option that was not chosen, as in the case that gives a
  // permission and no model.
  OpResult configured(const std::string& agent, const std::string& model, const std::string& effort,
                      const std::string& permission = "", const std::string& resume = "") {
    records::Request request;
    request.op = "create-configured";
    request.agent = agent;
    request.cwd = home.folder("work").string();
    request.model = model;
    request.effort = effort;
    request.permission = permission;
    request.resume = resume;
    request.cols = 80;
    request.rows = 24;
    return ask(request);
  }
};

// Keeps the order of the answer, so comparing whole vectors also checks how the catalogue is
// sorted.
std::vector<std::string> ids_of(const std::string& answer) {
  std::vector<std::string> ids;
  json::value value = json::parse(answer);
  for (const json::value& entry : value.as_array()) ids.emplace_back(entry.at("id").as_string());
  return ids;
}

TEST(Models, EachAgentsCatalogue) {
  ModelsHost h;
  EXPECT_EQ(ids_of(h.models("codex")), (std::vector<std::string>{"gpt-5.1-codex", "gpt-5.1"}));
  EXPECT_EQ(json::parse(h.models("codex")).as_array()[0].at("efforts"), json::parse(R"(["low","high"])"));
  std::vector<std::string> claude = ids_of(h.models("claude"));
  // Looks for membership alone, so further entries in the Claude Code list do not fail the test.
  EXPECT_NE(std::find(claude.begin(), claude.end(), "sonnet"), claude.end()) << h.models("claude");
  EXPECT_EQ(h.models("opencode"), "[]");
  EXPECT_EQ(h.models("shell"), "[]");
  // Agents this computer cannot start answer an empty list, not an error.
  EXPECT_EQ(h.models("gemini"), "[]");
  EXPECT_EQ(h.models(""), "[]");
}

TEST(Models, UnreadableSettingsAnswerTheReadersError) {
  ModelsHost h;
  write_file(h.records / "claude" / "settings.json", "{ not json");
  EXPECT_EQ(h.models("claude"), "error: invalid Claude Code model settings");
}

TEST(CreateConfigured, ModelsAndEffortsFromTheCatalogue) {
  struct Case {
    std::string name;
    std::string agent, model, effort, permission, resume;
    std::string error;  // empty: created
  };
  // The last case pairs an unlisted model with a resume id. Getting the launch options message,
  // not the one about the model, shows that the resume check comes first.
  const std::vector<Case> cases = {
      {"listed model and effort", "codex", "gpt-5.1-codex", "high", "", "", ""},
      {"listed model alone", "codex", "gpt-5.1", "", "", "", ""},
      {"model outside the catalogue", "codex", "gpt-9", "", "", "", "this model is no longer listed; refresh the model picker"},
      {"effort the model lacks", "codex", "gpt-5.1", "high", "", "",
       "this reasoning effort is no longer available for the selected model"},
      {"permission only, no catalogue read", "codex", "", "", "on-request", "", ""},
      {"Claude Code model outside its settings", "claude", "opus", "", "", "",
       "this model is no longer listed; refresh the model picker"},
      {"resume refused before any check", "codex", "gpt-9", "", "", "abc",
       "launch options are only available for new conversations"},
  };
  for (const Case& c : cases) {
    // A fresh host for each case starts the terminal count at zero, so 1 means this request
    // created a terminal and 0 means a refusal left none behind.
    ModelsHost h;
    OpResult answer = h.configured(c.agent, c.model, c.effort, c.permission, c.resume);
    std::size_t terminals = h.live().terms.size();
    if (c.error.empty()) {
      ASSERT_TRUE(answer) << c.name << ": " << answer.error().message;
      EXPECT_EQ(answer->at("agent").as_string(), c.agent) << c.name;
      EXPECT_EQ(terminals, 1u) << c.name;
    } else {
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(answer.error().message, c.error) << c.name;
      EXPECT_EQ(terminals, 0u) << c.name;
    }
  }
}

}  // namespace
}  // namespace corvanel::daemon

namespace corvanel::daemon {
namespace {

TEST(Models, ClaudeCodeAlsoOffersWhatItsMenuShowedInTheLast900Seconds) {
  ModelsHost h;
  // Replaces the fixture's `availableModels` list, so the settings neither name the model nor
  // limit the choice to `sonnet`.
  write_file(h.records / "claude" / "settings.json", "{}");
  auto offered = [&] {
    std::vector<std::string> ids = ids_of(h.models("claude"));
    return std::find(ids.begin(), ids.end(), "claude-sonnet-5-5") != ids.end();
  };
  ASSERT_FALSE(offered());
  {
    // The list is put straight into the shared terminal state, stamped with the manual clock's
    // present time. The lock ends with the scope, before the next request.
    std::lock_guard lock(h.host->terminals.mutex);
    h.host->terminals.value.of("0000abcd").model_list =
        ModelList{.session = "s", .stored_at = h.clock.now(), .models = {"claude-sonnet-5-5"}};
  }
  EXPECT_TRUE(offered());
  EXPECT_TRUE(h.configured("claude", "claude-sonnet-5-5", ""));
  // The limit is exclusive: at an age of exactly 900 seconds the list no longer counts.
  h.clock.advance(std::chrono::seconds(900));
  EXPECT_FALSE(offered());
}

}  // namespace
}  // namespace corvanel::daemon
