// The workspace views through the real daemon: a device on `corvaneld
// stdio` uploads files, opens port streams to loopback servers and reviews
// the git changes of a terminal's folder.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "daemon/serving/connection.hpp"
#include "daemon/serving/tests/stdio_device.hpp"
#include "daemon/workspace/tests/git_fixture.hpp"
#include "tests/support/closed_port.hpp"
#include "tests/support/http_standin.hpp"

namespace corvanel::daemon {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace json = boost::json;
using corvanel::testing::html_answer;
using corvanel::testing::HttpStandIn;
using testing::bytes_of;
using testing::DaemonHome;
using testing::DeviceStream;
using testing::open_stream;
using testing::talk_through_stdio;
using testing::text_of;

// What a raw stream brings until it ends: its data, and its reset reason.
struct Drained {
  std::string data;
  std::string reset;
};

asio::awaitable<Drained> drain(net::SessionStream& stream) {
  Drained out;
  for (;;) {
    auto event = co_await stream.stream_recv();
    if (!event) co_return out;
    if (auto* reset = std::get_if<net::StreamReset>(&*event)) {
      out.reset = reset->reason;
      co_return out;
    }
    auto* data = std::get_if<net::StreamData>(&*event);
    if (data == nullptr) co_return out;
    stream.ack(data->bytes.size());
    out.data += text_of(data->bytes);
  }
}

asio::awaitable<net::SessionStream> open_raw(net::Session& device, const json::object& open) {
  auto stream = co_await device.request_stream(bytes_of(json::serialize(open)));
  co_return std::move(stream).value();
}

std::vector<fs::path> entries_of(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) found.push_back(it->path());
  return found;
}

asio::awaitable<void> pause_a_little() {
  asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
  co_await pause.async_wait(asio::use_awaitable);
}

// Waits, up to ten seconds, until `done` holds.
asio::awaitable<bool> eventually(std::function<bool()> done) {
  auto executor = co_await asio::this_coro::executor;
  for (int i = 0; i < 1000; ++i) {
    if (done()) co_return true;
    asio::steady_timer pause(executor, std::chrono::milliseconds(10));
    co_await pause.async_wait(asio::use_awaitable);
  }
  co_return done();
}

json::object upload_open(const std::string& name, std::uint64_t size) {
  json::object open;
  open["kind"] = "upload";
  open["name"] = name;
  open["size"] = size;
  return open;
}

json::object port_open(std::uint16_t port) {
  json::object open;
  open["kind"] = "port";
  open["port"] = port;
  return open;
}

json::object op_request(const std::string& op, const std::string& term, const std::string& path = "") {
  json::object request;
  request["op"] = op;
  if (!term.empty()) request["term"] = term;
  if (!path.empty()) request["path"] = path;
  return request;
}

std::uint16_t free_port() {
  HttpStandIn probe("");
  return probe.port();
}

struct Refusal {
  json::object open;
  std::string sent;
  std::string reason;
};

TEST(WorkspaceDevice, UploadsKeepWholeFilesAndLeaveNothingPartial) {
  DaemonHome home;
  const std::vector<Refusal> refusals = {
      {upload_open("big", 26214401), "", "the file is larger than 25 MB"},
      {upload_open("none", 0), "", "the file is empty"},
      {upload_open("over", 3), "12345", "more arrived than was announced"},
  };
  fs::path uploads = home.file("uploads");
  talk_through_stdio(home, [&](net::Session& device) -> asio::awaitable<void> {
    json::object open = upload_open("../../etc/passwd", 11);
    net::SessionStream upload = co_await open_raw(device, open);
    (void)co_await upload.stream_send(bytes_of("hello "));
    (void)co_await upload.stream_send(bytes_of("world"));
    Drained answer = co_await drain(upload);
    EXPECT_EQ(answer.reset, "");
    fs::path kept(std::string(json::parse(answer.data).at("path").as_string()));
    EXPECT_EQ(kept.parent_path(), uploads);
    EXPECT_TRUE(std::regex_match(kept.filename().string(), std::regex("[0-9]+-passwd"))) << kept;
    EXPECT_EQ(testing::read_file(kept), "hello world");
    EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(uploads).permissions() & fs::perms::all, fs::perms::owner_all);

    // Cut off halfway: the part that came does not stay.
    json::object cut_open = upload_open("cut.bin", 100);
    {
      net::SessionStream cut = co_await open_raw(device, cut_open);
      (void)co_await cut.stream_send(bytes_of("0123456789"));
      EXPECT_TRUE(co_await eventually([&] { return entries_of(uploads).size() == 2; }));
    }  // dropping the stream closes it
    EXPECT_TRUE(co_await eventually([&] { return entries_of(uploads).size() == 1; }));

    // A few uploads at once per connection; the next waits its turn.
    {
      std::vector<net::SessionStream> running;
      for (int i = 0; i < kUploadsAtOnce; ++i) {
        json::object one = upload_open("slot" + std::to_string(i), 10);
        running.push_back(co_await open_raw(device, one));
        (void)co_await running.back().stream_send(bytes_of("x"));
      }
      json::object extra_open = upload_open("extra", 10);
      net::SessionStream extra = co_await open_raw(device, extra_open);
      EXPECT_EQ((co_await drain(extra)).reset, "too many uploads at once");
      // Each ended with a reset the device sees: after a drop, the file count
      // cannot tell an upload that has not made its file yet from one gone.
      for (net::SessionStream& one : running) {
        (void)co_await one.stream_send(bytes_of("0123456789"));
        EXPECT_EQ((co_await drain(one)).reset, "more arrived than was announced");
      }
    }
    EXPECT_TRUE(co_await eventually([&] { return entries_of(uploads).size() == 1; }));
    for (const Refusal& refusal : refusals) {
      net::SessionStream stream = co_await open_raw(device, refusal.open);
      if (!refusal.sent.empty()) (void)co_await stream.stream_send(bytes_of(refusal.sent));
      EXPECT_EQ((co_await drain(stream)).reset, refusal.reason);
    }
    EXPECT_TRUE(co_await eventually([&] { return entries_of(uploads).size() == 1; }));
  });
}

TEST(WorkspaceDevice, PortStreamsReachLoopbackServersOnEitherAddress) {
  DaemonHome home;
  HttpStandIn four(html_answer("<title>on 127.0.0.1</title>"));
  HttpStandIn six(html_answer("<title>on ::1</title>"), true);
  corvanel::testing::ClosedPort closed;
  std::uint16_t nothing = closed.port();
  talk_through_stdio(home, [&](net::Session& device) -> asio::awaitable<void> {
    const std::vector<const HttpStandIn*> servers = {&four, &six};
    for (const HttpStandIn* server : servers) {
      json::object open = port_open(server->port());
      net::SessionStream stream = co_await open_raw(device, open);
      (void)co_await stream.stream_send(bytes_of("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"));
      Drained page = co_await drain(stream);
      EXPECT_EQ(page.reset, "");
      EXPECT_TRUE(page.data.starts_with("HTTP/1.1 200 OK")) << page.data;
      EXPECT_NE(page.data.find(server == &four ? "on 127.0.0.1" : "on ::1"), std::string::npos);
    }
    json::object open = port_open(nothing);
    net::SessionStream stream = co_await open_raw(device, open);
    EXPECT_EQ((co_await drain(stream)).reset, "nothing answers on port " + std::to_string(nothing));
  });
}

asio::awaitable<json::value> ask(DeviceStream& control, int id, json::object request) {
  request["id"] = id;
  co_await control.send(json::serialize(request));
  for (int message = 0; message < 100; ++message) {
    json::value next = co_await control.next_json();
    if (!next.is_object()) break;
    if (next.as_object().contains("re")) co_return next;
  }
  co_return json::value(nullptr);
}

TEST(WorkspaceDevice, ReviewAndPreviewsOfATerminalsFolder) {
  DaemonHome home;
  testing::GitRepo repo;
  repo.init();
  repo.write("app.txt", "one\n");
  repo.commit_all();
  repo.write("app.txt", "one\ntwo\n");
  repo.write("notes.md", "# notes\n");
  std::uint16_t port = free_port();
  std::ofstream(repo.root() / "index.html") << "<title>Served from the terminal</title>";
  talk_through_stdio(home, [&](net::Session& device) -> asio::awaitable<void> {
    std::ofstream(home.file("own.txt")) << "the daemon's own";
    DeviceStream control = co_await open_stream(device, R"({"kind":"control"})");
    json::object create = op_request("create", "");
    create["cwd"] = repo.root().string();
    create["cols"] = 80;
    create["rows"] = 24;
    json::value made = co_await ask(control, 1, std::move(create));
    EXPECT_EQ(made.at("ok"), true) << json::serialize(made);
    if (made.at("ok") != true) co_return;
    std::string term(made.at("data").at("id").as_string());

    json::value changes;
    // The pane reports its folder once the shell is up.
    for (int i = 0; i < 100; ++i) {
      changes = co_await ask(control, 2, op_request("changes", term));
      if (changes.at("ok") == true) break;
      co_await pause_a_little();
    }
    EXPECT_EQ(changes.at("ok"), true) << json::serialize(changes);
    if (changes.at("ok") != true) co_return;
    EXPECT_EQ(changes.at("data").at("root"), json::value(repo.root().string()));
    EXPECT_EQ(changes.at("data").at("files").as_array().size(), 3u);  // app.txt, index.html, notes.md

    json::value diff = co_await ask(control, 3, op_request("diff", term, "app.txt"));
    EXPECT_NE(std::string(diff.at("data").at("text").as_string()).find("+two"), std::string::npos)
        << json::serialize(diff);
    json::value file = co_await ask(control, 4, op_request("file", term, "notes.md"));
    EXPECT_EQ(file.at("data").at("text"), "# notes\n") << json::serialize(file);
    json::value home_file = co_await ask(control, 5, op_request("file", term, home.file("own.txt").string()));
    EXPECT_EQ(home_file.at("error"), json::value("not a path inside the folder")) << json::serialize(home_file);
    json::value missing = co_await ask(control, 6, op_request("changes", "0000ffff"));
    EXPECT_EQ(missing.at("error"), "no such terminal: 0000ffff");

    // A web server started in the terminal is listed with its page title.
    std::vector<std::string> keys = {"send-keys", "-t", "=p-" + term + ":",
                                     "exec python3 -m http.server " + std::to_string(port) + " --bind 127.0.0.1",
                                     "Enter"};
    EXPECT_EQ(home.tmux(keys), 0);
    json::value ports;
    bool listed = false;
    for (int i = 0; i < 200 && !listed; ++i) {
      ports = co_await ask(control, 7, op_request("ports", term));
      listed = ports.at("ok") == true && !ports.at("data").as_array().empty();
      if (!listed) co_await pause_a_little();
    }
    EXPECT_TRUE(listed) << json::serialize(ports);
    if (!listed) co_return;
    const json::value& row = ports.at("data").as_array().front();
    EXPECT_EQ(row.at("port"), port);
    EXPECT_EQ(row.at("page"), true);
    EXPECT_EQ(row.at("title"), "Served from the terminal");
  });
}

}  // namespace
}  // namespace corvanel::daemon
