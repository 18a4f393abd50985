// The preview list's pieces: the /proc scan, the process list, and the
// probe against real loopback servers.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "base/clock.hpp"
#include "daemon/terminals/tests/registry_fixture.hpp"
#include "daemon/workspace/listening_ports.hpp"
#include "daemon/workspace/preview_probe.hpp"
#include "daemon/workspace/process_list.hpp"
#include "tests/support/http_standin.hpp"

namespace corvanel::daemon::workspace {
namespace {

using corvanel::testing::html_answer;
using corvanel::testing::HttpStandIn;
using testing::run;

// Each stage of the preview list is tested alone, and then the probe runs against real servers on
// loopback. Lines of the kernel's socket table give a port, an inode and a user; the process list
// gives names; the start of an HTTP answer and its title decide how a port is shown. This helper
// builds one table line, with the inode fixed at 4242 and the user 1000 unless another is given,
// and the table test expects those two values back.
std::string tcp_line(const std::string& local, const std::string& state, const std::string& uid = "1000") {
  return "   0: " + local + " 00000000:0000 " + state + " 00000000:00000000 00:00000000 00000000  " + uid +
         "        0 4242 1 0000000000000000 100 0 0 10 0";
}

TEST(TcpTable, OnlyListeningSocketsOnAnyOrLoopbackAddresses) {
  struct Case {
    std::string line;
    std::optional<std::uint16_t> port;
  };
  const Case cases[] = {
      {tcp_line("00000000:0BB8", "0A"), 3000},
      {tcp_line("0100007F:0bb8", "0A"), 3000},
      {tcp_line("00000000:0BB8", "01"), std::nullopt},  // established
      {tcp_line("0501A8C0:0BB8", "0A"), std::nullopt},  // 192.168.1.5
      {tcp_line("00000000000000000000000001000000:1F90", "0A"), 8080},
      {tcp_line("00000000000000000000000000000000:1F90", "0A"), 8080},
      {tcp_line("0000000000000000FFFF00000100007F:1F90", "0A"), std::nullopt},  // ::ffff:127.0.0.1
      {tcp_line("00000000:G000", "0A"), std::nullopt},
      {"  sl  local_address rem_address   st", std::nullopt},
  };
  for (const Case& c : cases) {
    auto socket = parse_tcp_line(c.line);
    ASSERT_EQ(socket.has_value(), c.port.has_value()) << c.line;
    if (!socket) continue;
    EXPECT_EQ(socket->port, *c.port);
    EXPECT_EQ(socket->inode, 4242u);
    EXPECT_EQ(socket->uid, 1000u);
  }
}

TEST(ListeningPorts, FindsThisProcessAndItsOwner) {
  HttpStandIn server(html_answer("x"));
  auto entries = listening_ports();
  // Port and process id must both match, since the scan covers the whole machine.
  auto ours = std::find_if(entries.begin(), entries.end(), [&](const PortEntry& entry) {
    return entry.port == server.port() && entry.pid == static_cast<std::uint32_t>(::getpid());
  });
  ASSERT_NE(ours, entries.end());
  EXPECT_FALSE(ours->program.empty());
  EXPECT_EQ(port_owner(server.port(), ::getuid()), PortOwner::Us);
  // The same socket asked about for another user id belongs to others; no such user has to exist.
  EXPECT_EQ(port_owner(server.port(), ::getuid() + 1), PortOwner::Others);
}

TEST(ProcessList, LinesAndTheirFaults) {
  // Kept are 1, 7 and 42: a plus sign before a number is accepted, and a later line replaces an
  // earlier one with the same id. Dropped are a word for a number, 4294967296, which is one more
  // than 32 bits hold, and a line with only an id.
  auto table = parse_process_list(
      "    1     0 /sbin/init splash\r\n"
      "  42     1   bash -l  \n"
      "+7 +1 plus\n"
      "x 1 bad\n"
      "4294967296 1 too big\n"
      "9\n"
      "42 2 replaced\n");
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[1], (ProcessInfo{"/sbin/init splash", 0}));
  EXPECT_EQ(table[7], (ProcessInfo{"plus", 1}));
  EXPECT_EQ(table[42], (ProcessInfo{"replaced", 2}));
  // A program that cannot be started gives an empty list and not an error.
  EXPECT_TRUE(run(list_processes("corvanel-no-such-ps")).empty());
  auto live = run(list_processes());
  EXPECT_TRUE(live.contains(static_cast<std::uint32_t>(::getpid())));
}

TEST(HttpHead, TableOfAnswers) {
  // HTML counts as a page with status 200 but not with 404, and a redirect counts without any
  // content type. A status line without a code is still an answer.
  const std::pair<const char*, HttpHead> cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n", HttpHead::Page},
      {"HTTP/1.1 200 OK\r\ncontent-TYPE:   text/html\r\n\r\n", HttpHead::Page},
      {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n", HttpHead::Answer},
      {"HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n\r\n", HttpHead::Answer},
      {"HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n", HttpHead::Page},
      {"HTTP/1.0 301\r\n\r\n", HttpHead::Page},
      {"SSH-2.0-OpenSSH_9.2p1\r\n", HttpHead::NotHttp},
      {"HTTP/2", HttpHead::NotHttp},
      {"HTTP/1.1\r\n\r\n", HttpHead::Answer},
  };
  for (const auto& [answer, expected] : cases) EXPECT_EQ(classify_http_head(answer), expected) << answer;
}

TEST(HtmlTitle, TableOfTitles) {
  // Runs of white space become one space and the ends are trimmed. Entities are decoded once, so
  // "&amp;lt;" becomes "&lt;" and not "<". The limit is 80 bytes: after 79 letters the two-byte
  // "é" would end at byte 81, so it is dropped whole. An empty title is still a title, an unclosed
  // one is none.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"<TITLE>  Hello &amp;\nworld </TITLE>", "Hello & world"},
      {"<title lang=en>a &amp;lt; b &quot;c&quot; &#39;d&#39;</title>", "a &lt; b \"c\" 'd'"},
      {"<title></title>", ""},
      {"<title>unclosed", std::nullopt},
      {"no title here", std::nullopt},
      {"<title>" + std::string(100, 'a') + "</title>", std::string(80, 'a') + "…"},
      {"<title>" + std::string(79, 'a') + "é</title>", std::string(79, 'a') + "…"},
  };
  for (const auto& [page, expected] : cases) EXPECT_EQ(html_title(page), expected) << page;
}

class Probe : public ::testing::Test {
 protected:
  // run() finishes the probe before it returns, so the clock it uses outlives it.
  std::vector<PortRow> probe(std::vector<PortEntry> entries) { return run(probe_ports(clock, std::move(entries))); }
  base::SystemClock clock;
};

TEST_F(Probe, TitledRowsForTheTestsOwnServersOnBothLoopbacks) {
  HttpStandIn titled(html_answer("<html><head><title>Dev server</title></head></html>"));
  HttpStandIn six(html_answer("<title>Only on ::1</title>"), true);
  HttpStandIn json("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{}");
  HttpStandIn ssh("SSH-2.0-OpenSSH_9.2p1\r\n");
  HttpStandIn closing("", false, HttpStandIn::Mode::Close);
  auto rows = probe({{"node", 1, titled.port()},
                     {"vite", 2, six.port()},
                     {"api", 3, json.port()},
                     {"sshd", 4, ssh.port()},
                     {"shut", 5, closing.port()}});
  // The rows keep the order of the entries. The SSH server and the one that closes at once are
  // left out, while the JSON server stays, without a title and with false as its last value.
  std::vector<PortRow> expected = {{titled.port(), "node", "Dev server", true},
                                   {six.port(), "vite", "Only on ::1", true},
                                   {json.port(), "api", std::nullopt, false}};
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(titled.requests(), 1);
}

TEST_F(Probe, AServerThatNeverAnswersIsListedWithoutATitle) {
  HttpStandIn silent("", false, HttpStandIn::Mode::Silent);
  HttpStandIn titled(html_answer("<title>Quick</title>"));
  auto started = std::chrono::steady_clock::now();
  auto rows = probe({{"slow", 1, silent.port()}, {"fast", 2, titled.port()}});
  auto took = std::chrono::steady_clock::now() - started;
  // The silent server is kept with true, like a page, whereas the JSON answer of the test before
  // gets false.
  std::vector<PortRow> expected = {{silent.port(), "slow", std::nullopt, true},
                                   {titled.port(), "fast", "Quick", true}};
  EXPECT_EQ(rows, expected);
  // Probes run together: the whole list takes about one probe's limit.
  EXPECT_GE(took, kProbeLimit);
  EXPECT_LT(took, kProbeLimit * 3);
}

}  // namespace
}  // namespace corvanel::daemon::workspace
