#pragma once
// A host state on a private tmux server for the queue's tests: terminals
// that run a small stand-in agent (a shell loop that keeps each line it
// reads in a file), and the `queue` and `say` requests as a device sends
// them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/json.hpp>

#include "base/clock.hpp"
#include "daemon/agent_io/paste_typing.hpp"
#include "daemon/agent_io/queue_store.hpp"
#include "daemon/context/host_context.hpp"
#include "daemon/requests/dispatch.hpp"
#include "daemon/requests/queue_op.hpp"
#include "daemon/terminals/lifecycle.hpp"
#include "daemon/terminals/tests/registry_fixture.hpp"

namespace corvanel::daemon::testing {

namespace json = boost::json;

class QueueHost {
 public:
  explicit QueueHost(base::Clock& clock) {
    auto sessions = open_sessions(home.paths(), clock);
    EXPECT_TRUE(sessions) << display_session_error(sessions.error());
    host = new_host_context(std::move(*sessions), std::nullopt);
    fs::path agent = home.folder("bin") / "fake-agent";
    write_file(agent, "#!/bin/sh\nwhile IFS= read -r line; do printf '%s\\n' \"$line\" >> \"$0.got\"; done\n");
    fs::permissions(agent, fs::perms::owner_all);
    agent_program_ = agent.string();
    host->sessions->set_start_command("claude", agent_program_);
    // The shell loop is no agent to the screen-reading typing; these tests
    // are about the queue, so the plain typing stands in for the agent's.
    plain_typing();
  }

  void plain_typing() { host->agent_typing = std::make_shared<AgentTyping>(plain_agent_typing()); }

  // A terminal running the stand-in agent as Claude Code, or a shell.
  std::string create(const std::string& agent = "claude") {
    TerminalSpec plan{.cwd = home.folder("work").string(), .agent = agent, .cols = 80, .rows = 24};
    auto made = run(create_terminal(*host->sessions, std::move(plan)));
    EXPECT_TRUE(made) << display_session_error(made.error());
    return made ? made->id : std::string();
  }

  // The lines the stand-in agent has read so far.
  std::string typed() const { return read_file(agent_program_ + ".got"); }

  OpResult queue(const std::string& term, const std::string& action, const std::string& once = "",
                 const std::string& text = "", const std::string& revision = "", const std::string& paths = "") {
    records::Request request;
    request.op = "queue";
    request.term = term;
    request.action = action;
    request.once = once;
    request.text = text;
    request.revision = revision;
    request.paths = paths;
    return run(queue_op(std::move(request), host, device));
  }

  OpResult say(const std::string& term, const std::string& text, const std::string& once) {
    records::Request request;
    request.op = "say";
    request.term = term;
    request.text = text;
    request.once = once;
    return run(dispatch_op(request, host, false));
  }

  // The revision of the list in memory (loading it when needed).
  std::string revision(const std::string& term) {
    auto listed = queue(term, "list");
    EXPECT_TRUE(listed) << listed.error().message;
    return listed ? std::string(listed->at("revision").as_string()) : std::string();
  }

  fs::path queue_file(const std::string& term) const { return home.home() / records::queue_file_name(term); }

  RegistryHome home;
  std::shared_ptr<HostContext> host;
  std::optional<Key> device;

 private:
  std::string agent_program_;
};

// The ids of a queue answer's items, in order.
inline std::vector<std::string> item_ids(const json::value& answer) {
  std::vector<std::string> ids;
  for (const auto& item : answer.at("items").as_array()) ids.emplace_back(item.at("id").as_string());
  return ids;
}

}  // namespace corvanel::daemon::testing
