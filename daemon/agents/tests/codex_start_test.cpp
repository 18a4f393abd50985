// Codex's start script on a temporary home: the written files, then the
// script itself under /bin/sh and in real tmux with the fake codex: the
// version gate, the terminal id check, the published link and its
// replacement, clean-up after Codex exits, and the long-home fallback.
#include "daemon/agents/codex/start_script.hpp"

#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "daemon/agents/codex/live.hpp"
#include "daemon/host/tests/home_fixture.hpp"
#include "daemon/terminals/tests/tmux_fixture.hpp"
#include "tests/support/daemon_process.hpp"

namespace corvanel::daemon {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using testing::mode_of;
using testing::read_file;
using testing::TempHome;

// Checks first and then sleeps 20 ms, so a condition that already holds costs no wait. Running out
// of time returns false and fails nothing by itself: the caller has to assert the result.
template <class Done>
bool wait_until(Done done, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A home with start.sh written and a bin folder whose `codex` is the fake.
struct CodexHome {
  // The sub folder lengthens the home path for the socket length test. bin stays directly under
  // the temporary root, so PATH does not depend on it. ADD_FAILURE is used because the ASSERT
  // macros return from their function, which a constructor does not allow.
  explicit CodexHome(const std::string& sub = "") {
    paths = temp.paths();
    if (!sub.empty()) paths.home = temp.root() / sub;
    auto command = write_codex_start_script(paths);
    if (!command) ADD_FAILURE() << command.error().message;
    fs::create_directories(temp.root() / "bin");
    // The link is named codex, so the script finds the fake by an ordinary PATH lookup.
    fs::create_symlink(FAKE_CODEX, temp.root() / "bin" / "codex");
  }
  fs::path script() const { return codex_live_folder(paths) / "start.sh"; }
  // The bin folder comes first, so the fake wins over a codex installed on the machine.
  std::string path_var() const { return "PATH=" + (temp.root() / "bin").string() + ":/usr/bin:/bin"; }
  // tmux gives a new pane the client's PATH, whatever the session says.
  std::string tmux_command(const std::string& args) const {
    // The arguments are added outside the quotes, as shell text. A caller can therefore pass
    // options for the script, a redirection or a further command such as "; sleep 30".
    return "PATH='" + (temp.root() / "bin").string() + ":/usr/bin:/bin' sh '" + script().string() + "'" + args;
  }
  // The fake's record goes to a file in the temporary root; record() reads it back and tests take
  // its absence as a sign that no interactive Codex ran.
  std::vector<std::string> env(const std::vector<std::string>& extra) const {
    std::vector<std::string> all = {path_var(), "CORVANEL_HOME=" + paths.home.string(),
                                    "FAKE_CODEX_RECORD=" + (temp.root() / "record").string()};
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  }
  // Parsing throws when the file is empty or missing its JSON, so call this after the script has
  // ended or the record has appeared.
  json::value record() const { return json::parse(read_file(temp.root() / "record")); }
  // Counts the folders beside start.sh. The published link points to a socket, not to a folder, so
  // it is left out whether or not it dangles. The order of the entries is not defined.
  std::vector<fs::path> instances() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(codex_live_folder(paths)))
      if (entry.is_directory()) found.push_back(entry.path());
    return found;
  }
  TempHome temp;
  HomePaths paths;
};

TEST(CodexStartScript, WritesTheFolderAndScript) {
  TempHome home;
  HomePaths paths = home.paths();
  // The apostrophe tests the quoting of the returned command: the quoted text is closed, an
  // escaped apostrophe follows and a new quoted text opens, so the shell sees one word.
  paths.home = home.root() / "o'neil";
  auto command = write_codex_start_script(paths);
  ASSERT_TRUE(command) << command.error().message;
  EXPECT_EQ(*command, "sh '" + home.root().string() + "/o'\\''neil/codex-live/start.sh'");
  EXPECT_EQ(mode_of(paths.home / "codex-live"), 0700u);
  EXPECT_EQ(mode_of(paths.home / "codex-live/start.sh"), 0700u);
  EXPECT_EQ(read_file(paths.home / "codex-live/start.sh"), kCodexStartScript);
  // A later start sets the folder's mode again and replaces the script.
  ::chmod((paths.home / "codex-live").c_str(), 0755);
  // Different content shows that the second call writes the script again instead of keeping a file
  // it finds.
  testing::write_file(paths.home / "codex-live/start.sh", "old");
  ASSERT_TRUE(write_codex_start_script(paths));
  EXPECT_EQ(mode_of(paths.home / "codex-live"), 0700u);
  EXPECT_EQ(read_file(paths.home / "codex-live/start.sh"), kCodexStartScript);
}

TEST(CodexStartScript, FailsWhereTheFolderCannotBeMade) {
  TempHome home;
  // The home has to exist so that a plain file can take the name codex-live inside it; the
  // script's folder then cannot be created, and the error must name it.
  fs::create_directories(home.paths().home);
  testing::write_file(home.file("codex-live"), "a file in the way");
  HomePaths paths = home.paths();
  auto command = write_codex_start_script(paths);
  ASSERT_FALSE(command);
  EXPECT_NE(command.error().message.find("codex-live"), std::string::npos) << command.error().message;
}

// Without tmux: the script with standard input at its end, so the fake's
// interactive Codex leaves at once.
TEST(CodexStartScript, VersionGate) {
  struct Case {
    std::string version;
    bool server;
  };
  // The text must start with "codex-cli 0." followed by a number. 0.178.2 is refused and 0.179.0
  // accepted, so the gate lies between them. 1.0.0 is refused although it is higher, and 0.300.0
  // fails under the other program name.
  const std::vector<Case> cases = {{"codex-cli 0.178.2", false}, {"codex-cli 0.179.0", true},
                                   {"codex-cli 0.200.1", true},  {"codex-cli 1.0.0", false},
                                   {"codex-cli 0.x", false},     {"codex 0.300.0", false},
                                   {"codex-cli 0.", false}};
  CodexHome home;
  for (const Case& c : cases) {
    // One argument holds a space and another an apostrophe, so a script that splits or re-reads
    // its arguments would change them.
    testing::Process run({"/bin/sh", home.script().string(), "--model", "gpt 5", "it's"},
                         home.env({"FAKE_CODEX_VERSION=" + c.version, "CORVANEL_TERM=0a1b2c3d"}),
                         home.temp.root() / "out", home.temp.root() / "err");
    // A refused version is no failure: the script still runs Codex and ends with 0.
    ASSERT_EQ(run.wait(), 0) << c.version << read_file(home.temp.root() / "err");
    json::array args = home.record().at("args").as_array();
    std::string err = read_file(home.temp.root() / "err");
    if (c.server) {
      // Five arguments are --remote, the socket address and the three given; without a server just
      // the three are passed on.
      ASSERT_EQ(args.size(), 5u) << c.version;
      // The instance folder is the terminal id, a dot and a part that differs between starts, so
      // just the beginning is compared.
      EXPECT_TRUE(args[1].as_string().starts_with("unix://" + home.paths.home.string() + "/codex-live/0a1b2c3d."));
      EXPECT_EQ(args[0], "--remote");
      EXPECT_EQ(err, "") << c.version;
    } else {
      ASSERT_EQ(args.size(), 3u) << c.version;
      EXPECT_EQ(err, "This Codex version has no verified session controls. Use the terminal to change models.\n")
          << c.version;
    }
    // Counted from the end, so the same checks serve with and without the two leading server
    // arguments.
    EXPECT_EQ(args[args.size() - 3], "--model");
    EXPECT_EQ(args[args.size() - 2], "gpt 5");
    EXPECT_EQ(args[args.size() - 1], "it's");
  }
}

TEST(CodexStartScript, VersionFailureStopsTheScript) {
  CodexHome home;
  // The fake ends its version query with 3. The script has to pass that status on and must not go
  // on to start Codex, which would leave a record.
  testing::Process run({"/bin/sh", home.script().string()},
                       home.env({"FAKE_CODEX_VERSION_STATUS=3", "CORVANEL_TERM=0a1b2c3d"}), home.temp.root() / "out",
                       home.temp.root() / "err");
  EXPECT_EQ(run.wait(), 3);
  EXPECT_FALSE(fs::exists(home.temp.root() / "record"));
}

TEST(CodexStartScript, TerminalIdIsChecked) {
  CodexHome home;
  // An id is exactly eight lower-case hexadecimal digits. The cases break this by upper case, no
  // text, seven digits, nine digits, a path and the letter g.
  for (std::string term : {"0A1B2C3D", "", "0a1b2c3", "0a1b2c3d4", "../x/abc", "0a1b2c3g"}) {
    testing::Process run({"/bin/sh", home.script().string()}, home.env({"CORVANEL_TERM=" + term}),
                         home.temp.root() / "out", home.temp.root() / "err");
    EXPECT_EQ(run.wait(), 1) << term;
    // The id becomes part of a folder name, so the check has to come before the folder is made.
    EXPECT_TRUE(home.instances().empty()) << term;
    EXPECT_FALSE(fs::exists(home.temp.root() / "record")) << term;
  }
  // Unset, the shell stops at the test; an old Codex never reaches it.
  testing::Process unset({"/bin/sh", home.script().string()}, home.env({}), home.temp.root() / "out",
                         home.temp.root() / "err");
  // The shell picks the status for an unset variable, so the test asks for a failure and not for a
  // particular number.
  EXPECT_NE(unset.wait(), 0);
  EXPECT_FALSE(fs::exists(home.temp.root() / "record"));
  testing::Process old({"/bin/sh", home.script().string()}, home.env({"FAKE_CODEX_VERSION=codex-cli 0.100.0"}),
                       home.temp.root() / "out", home.temp.root() / "err");
  EXPECT_EQ(old.wait(), 0);
  // The old version gets no server and therefore needs no terminal id; Codex runs with no added
  // arguments.
  EXPECT_EQ(home.record().at("args").as_array().size(), 0u);
}

// A server that never opens its socket: the watcher goes, and the script
// says so and leaves nothing behind.
TEST(CodexStartScript, ServerThatDiesEndsTheScript) {
  CodexHome home;
  testing::Process run({"/bin/sh", home.script().string()},
                       home.env({"CORVANEL_TERM=0a1b2c3d", "FAKE_CODEX_SERVER_FAILS=1"}), home.temp.root() / "out",
                       home.temp.root() / "err");
  EXPECT_EQ(run.wait(), 1);
  EXPECT_EQ(read_file(home.temp.root() / "err"), "Codex app-server did not open its local socket.\n");
  EXPECT_FALSE(fs::exists(home.temp.root() / "record"));
  // Polled, because the folder may go a moment after the script itself has ended.
  EXPECT_TRUE(wait_until([&] { return home.instances().empty(); }));
}

// In real tmux: two panes of one terminal id, the later link wins, each
// instance goes with its own Codex, the link stays.
TEST(CodexStartScript, LinkPublishedReplacedAndCleanedUp) {
  CodexHome home;
  testing::TmuxServer tmux;
  fs::path link = codex_live_socket(home.paths, "0a1b2c3d");
  // Starts a pane whose fake server writes its process id to a file named after the session. Both
  // panes share one terminal id. The ASSERT inside leaves just this lambda, not the test, so a
  // failed start also shows up in the waits that follow.
  auto start = [&](const std::string& name) {
    int status = -1;
    std::vector<std::string> command = {"new-session", "-d", "-s", name, "-x", "80", "-y", "24"};
    for (const std::string& e : home.env({"CORVANEL_TERM=0a1b2c3d",
                                          "FAKE_CODEX_SERVER_PID=" + (home.temp.root() / name).string()}))
      command.insert(command.end(), {"-e", e});
    // The shell sleeps on after Codex leaves, so the clean-up seen later cannot come from the pane
    // closing.
    command.push_back(home.tmux_command("; sleep 30"));
    tmux.tmux(command, &status);
    ASSERT_EQ(status, 0);
  };
  // Reading a link that is not there would throw, so an empty path stands for "not published yet";
  // it is no socket, and the waits go on.
  auto target = [&] { return fs::is_symlink(link) ? fs::read_symlink(link) : fs::path(); };
  auto server_alive = [&](const std::string& name) {
    std::string pid = read_file(home.temp.root() / name);
    // Signal 0 sends nothing and just tells whether the process exists. An empty file means that
    // no id was written, and that reads as not alive.
    return !pid.empty() && ::kill(std::stoi(pid), 0) == 0;
  };

  start("first");
  ASSERT_TRUE(wait_until([&] { return fs::is_socket(target()); }));
  fs::path first = target();
  EXPECT_EQ(first.filename(), "s");
  EXPECT_TRUE(first.parent_path().filename().string().starts_with("0a1b2c3d."));

  start("second");
  // The link already points to a socket from the first start, so the wait also asks for a
  // different target.
  ASSERT_TRUE(wait_until([&] { return fs::is_socket(target()) && target() != first; }));
  fs::path second = target();
  EXPECT_TRUE(fs::is_socket(first)) << "the older instance keeps its own socket";
  EXPECT_EQ(home.instances().size(), 2u);

  // The first Codex exits: its server and instance go within about 2 s
  // (the watcher looks every 2 s), not with the pane, whose shell sleeps on.
  tmux.tmux({"send-keys", "-t", "=first:", "q", "Enter"});
  auto quit = std::chrono::steady_clock::now();
  // The wait is far longer than the 8 s allowed below, so a slow clean-up is reported with its
  // measured time and not as a bare timeout.
  ASSERT_TRUE(wait_until([&] { return !fs::exists(first.parent_path()); }, 25s));
  EXPECT_LT(std::chrono::steady_clock::now() - quit, 8s);
  EXPECT_TRUE(wait_until([&] { return !server_alive("first"); }));
  EXPECT_TRUE(server_alive("second"));
  // The first instance's clean-up has to leave the link alone, because it now belongs to the
  // second.
  EXPECT_EQ(target(), second);

  tmux.tmux({"send-keys", "-t", "=second:", "q", "Enter"});
  ASSERT_TRUE(wait_until([&] { return !fs::exists(second.parent_path()); }, 25s));
  EXPECT_TRUE(home.instances().empty());
  // is_symlink looks at the link itself, while exists follows it to the target. Together the two
  // checks prove a link without a target.
  EXPECT_TRUE(fs::is_symlink(link)) << "the link outlives its instance";
  EXPECT_FALSE(fs::exists(link)) << "and dangles";
}

// A home so long that the socket path would pass 107 bytes: plain Codex
// with a notice, nothing made.
TEST(CodexStartScript, LongHomeFallsBackToPlainCodex) {
  TempHome probe;
  // The length of the whole socket path apart from the sub folder; the 1 is the slash before that
  // folder. The X's stand for the eight characters that differ between starts.
  std::size_t fixed = probe.root().string().size() + 1 + std::string("/codex-live/0a1b2c3d.XXXXXXXX/s").size();
  // Fills the path to exactly 107 bytes: if the fixed part were 60, 47 letters would follow, and
  // the second case with one more would reach 108. This relies on every temporary root being as
  // long as the probe's.
  std::string fits(107 - fixed, 'h');
  for (const auto& [sub, server] : {std::pair{fits, true}, std::pair{fits + "h", false}}) {
    CodexHome home(sub);
    testing::TmuxServer tmux;
    int status = -1;
    std::vector<std::string> command = {"new-session", "-d", "-s", "long", "-x", "200", "-y", "24"};
    for (const std::string& e : home.env({"CORVANEL_TERM=0a1b2c3d"})) command.insert(command.end(), {"-e", e});
    // The notice goes to standard error, and the redirection keeps it with the rest of the output
    // in the pane, where it is captured below.
    command.push_back(home.tmux_command(" --one 2>&1; sleep 30"));
    tmux.tmux(command, &status);
    ASSERT_EQ(status, 0);
    // The record shows that the interactive Codex was started, so its arguments can be read.
    ASSERT_TRUE(wait_until([&] { return fs::exists(home.temp.root() / "record"); })) << sub.size();
    json::array args = home.record().at("args").as_array();
    if (server) {
      // The server address was added: --remote, the address and --one.
      EXPECT_EQ(args.size(), 3u);
      EXPECT_EQ(home.instances().size(), 1u);
    } else {
      EXPECT_EQ(args, json::array{"--one"});
      EXPECT_TRUE(home.instances().empty());
      // The pane is read again until the notice is there. The -J option joins wrapped lines, so a
      // line break in the pane cannot split the phrase.
      EXPECT_TRUE(wait_until([&] {
        return tmux.tmux({"capture-pane", "-p", "-J", "-t", "=long:"}).find("too long a path") != std::string::npos;
      }));
    }
    // Lets Codex leave and its instance folder go before the temporary home is removed at the end
    // of the round.
    tmux.tmux({"send-keys", "-t", "=long:", "q", "Enter"});
    EXPECT_TRUE(wait_until([&] { return home.instances().empty(); }));
  }
}

}  // namespace
}  // namespace corvanel::daemon

namespace corvanel::daemon {
namespace {

// A detached coroutine's result would be lost, so it is stored through the pointer. The optional
// belongs to the caller and has to outlive the coroutine.
asio::awaitable<void> keep(asio::awaitable<Result<std::string>> work, std::optional<Result<std::string>>* out) {
  out->emplace(co_await std::move(work));
}
asio::awaitable<void> keep_void(asio::awaitable<Result<void>> work, std::optional<Result<void>>* out) {
  out->emplace(co_await std::move(work));
}

// Runs handlers until the coroutine has stored its result, then hands the result over. The
// optional has to be empty beforehand, or the loop ends at once with the old value.
template <class T>
T run_io(asio::io_context& io, std::optional<T>& out) {
  while (!out) io.run_one_for(std::chrono::seconds(10));
  // A context that has run out of work stays stopped, and later runs would return at once without
  // doing anything. Restarting it lets the next co_spawn on the same context proceed.
  io.restart();
  // Moving the value out does not empty the optional, so a caller that uses it again has to reset
  // it.
  return std::move(*out);
}

// The daemon's side through the link: the fake's own app-server answers,
// the settings change reaches it, and once Codex has gone the dangling
// link reads as an unavailable server.
TEST(CodexStartScript, LiveSettingsThroughThePublishedLink) {
  CodexHome home;
  testing::TmuxServer tmux;
  fs::path work = home.temp.root() / "work";
  fs::create_directories(work);
  fs::path updates = home.temp.root() / "updates";
  int status = -1;
  std::vector<std::string> command = {"new-session", "-d", "-s", "live", "-x", "80", "-y", "24"};
  // The fake is told the same working folder that the client later asks for, since the active
  // thread is looked up by folder.
  for (const std::string& e : home.env({"CORVANEL_TERM=0a1b2c3d", "FAKE_CODEX_CWD=" + work.string(),
                                        "FAKE_CODEX_SETTINGS=" + updates.string()}))
    command.insert(command.end(), {"-e", e});
  command.push_back(home.tmux_command("; sleep 30"));
  tmux.tmux(command, &status);
  ASSERT_EQ(status, 0);
  fs::path link = codex_live_socket(home.paths, "0a1b2c3d");
  // is_socket follows the link, so this waits for the server's socket and not merely for the link.
  ASSERT_TRUE(wait_until([&] { return fs::is_socket(link); }));

  asio::io_context io;
  std::optional<Result<std::string>> thread;
  asio::co_spawn(io, keep(codex_live_active_thread(link, work.string()), &thread), asio::detached);
  auto found = run_io(io, thread);
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(*found, "0195a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b");

  base::SystemClock clock;
  std::optional<Result<void>> changed;
  // The change names the thread just found, and the fake writes what reached it to the updates
  // file.
  asio::co_spawn(io,
                 keep_void(codex_live_apply_settings(clock, link, work.string(), *found, "gpt-5.1-codex", "high"),
                           &changed),
                 asio::detached);
  auto applied = run_io(io, changed);
  ASSERT_TRUE(applied) << applied.error().message;
  // Both sides are parsed, so spacing and the order of the keys do not matter.
  EXPECT_EQ(json::parse(read_file(updates)),
            json::parse(R"({"threadId":"0195a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b","model":"gpt-5.1-codex","effort":"high"})"));

  tmux.tmux({"send-keys", "-t", "=live:", "q", "Enter"});
  // An empty instance list means that the socket behind the link is gone, so the next call meets a
  // dangling link.
  ASSERT_TRUE(wait_until([&] { return home.instances().empty(); }));
  // Without this the earlier result would still be in place, and run_io would return it without
  // waiting.
  thread.reset();
  asio::co_spawn(io, keep(codex_live_active_thread(link, work.string()), &thread), asio::detached);
  auto gone = run_io(io, thread);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, kCodexUnavailable);
}

// The real codex 0.177.4 from npm (its node launcher), offline: its
// app-server on a Unix socket takes our handshake and initialize and answers
// the loaded-thread list (none is loaded without a conversation).
TEST(CodexRealAppServer, AnswersTheClient) {
  std::string real = REAL_AGENTS "/codex";
  // A machine without the real program fails here instead of skipping the test, and the message
  // says how to install it.
  ASSERT_TRUE(fs::exists(real)) << real << " is missing: scripts/install-deps installs it";
  TempHome home;
  fs::create_directories(home.root() / ".codex");
  fs::path socket = home.root() / "s";
  // HOME and CODEX_HOME both point into the temporary folder, so the program does not use the
  // settings of the user who runs the tests.
  testing::Process server({real, "app-server", "--listen", "unix://" + socket.string()},
                          {"HOME=" + home.root().string(), "CODEX_HOME=" + (home.root() / ".codex").string(),
                           "PATH=/usr/bin:/bin"},
                          home.root() / "out", home.root() / "err");
  // Twice the usual limit, as the real program starts through node.
  ASSERT_TRUE(wait_until([&] { return fs::is_socket(socket); }, 20s)) << read_file(home.root() / "err");
  asio::io_context io;
  std::optional<Result<std::string>> thread;
  asio::co_spawn(io, keep(codex_live_active_thread(socket, home.root().string()), &thread), asio::detached);
  auto found = run_io(io, thread);
  // An error is the right answer here: no conversation is loaded, so no thread can be confirmed.
  // The message differs from kCodexUnavailable, the one for a server that is not there, and so
  // shows that the server did answer.
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message, kCodexUnconfirmed) << read_file(home.root() / "err");
  // Asks the server to stop while its folder still exists, and checks that it ends within 10 s.
  server.signal(SIGTERM);
  EXPECT_TRUE(server.wait(10s));
}

}  // namespace
}  // namespace corvanel::daemon
