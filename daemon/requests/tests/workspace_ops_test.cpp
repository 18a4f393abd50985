// Which listening ports a terminal's preview list keeps.

#include "daemon/requests/workspace_ops.hpp"

#include <gtest/gtest.h>

namespace corvanel::daemon {
namespace {

using workspace::PortEntry;

std::vector<std::uint16_t> ports_of(const std::vector<PortEntry>& entries) {
  std::vector<std::uint16_t> ports;
  for (const PortEntry& entry : entries) ports.push_back(entry.port);
  return ports;
}

// Pids 9 and 8 are not in the process table, so those rows go by program name alone. Pid 10 looks
// like plain node and goes by its command line. Pid 99 has no command line to judge and stays.
TEST(PreviewPorts, AgentsAndTheDaemonAreNotPreviews) {
  workspace::ProcessTable processes = {
      {10, {"node /usr/lib/node_modules/@openai/codex/bin/codex.js", 1}},
      {11, {"node server.js", 1}},
      {12, {"python3 -m http.server", 1}},
  };
  std::vector<PortEntry> entries = {{"claude", 9, 1000}, {"corvaneld", 8, 1001}, {"node", 10, 1002},
                                    {"node", 11, 1003}, {"python3", 12, 1004}, {"gone", 99, 1005}};
  EXPECT_EQ(ports_of(drop_agent_ports(entries, processes)), (std::vector<std::uint16_t>{1003, 1004, 1005}));
}

// /work/app2 shares its first letters with /work/app but is another folder, so 3001 goes, and pid
// 204 goes because its folder is unknown. Pids 101 and 100 both hold 3000, which is listed once.
TEST(PreviewPorts, TheTerminalsTreeAndProcessesWorkingInsideItsFolder) {
  std::set<std::int32_t> tree = {100, 101};
  std::map<std::uint32_t, std::string> folders = {
      {200, "/work/app/web"}, {201, "/work/app2"}, {202, "/work/app"}, {203, "/elsewhere"}};
  std::vector<PortEntry> entries = {{"a", 200, 5173}, {"b", 201, 3001}, {"c", 202, 8080}, {"d", 203, 9000},
                                    {"e", 101, 3000}, {"f", 100, 3000}, {"g", 204, 4000}};
  EXPECT_EQ(ports_of(terminal_ports(entries, tree, "/work/app", folders)),
            (std::vector<std::uint16_t>{3000, 5173, 8080}));
  // Without a folder of its own only the tree counts.
  auto own = terminal_ports(entries, tree, "", folders);
  EXPECT_EQ(ports_of(own), (std::vector<std::uint16_t>{3000}));
  EXPECT_EQ(own.front().program, "e");  // the first of a port stays
}

// The thirty ports arrive from 3030 down to 3001, so getting 3001 to 3020 shows that sorting comes
// before the cut; cutting first would keep 3011 to 3030.
TEST(PreviewPorts, AtMostTwenty) {
  std::vector<PortEntry> entries;
  for (std::uint16_t port = 3030; port > 3000; --port) entries.push_back({"srv", 7, port});
  auto kept = terminal_ports(entries, {7}, "", {});
  ASSERT_EQ(kept.size(), 20u);
  EXPECT_EQ(kept.front().port, 3001);
  EXPECT_EQ(kept.back().port, 3020);
}

}  // namespace
}  // namespace corvanel::daemon
