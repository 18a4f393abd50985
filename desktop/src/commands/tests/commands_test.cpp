/*
 * Drives the command table the way a page would, with fakes and fixed bodies behind the
 * interfaces. The fixture builds a real Commands object over two threads, one that stands for the
 * runtime and one for the window thread, and its `call` helper sends a Call and blocks until the
 * answer comes. Plain commands therefore run on the test's own thread, tasks on the runtime's, and
 * queued window work on the third. The last test checks folder_from_url alone, without the
 * fixture.
 */
#include "desktop/src/commands/commands.hpp"
#include "desktop/src/commands/folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "daemon/host/tests/home_fixture.hpp"
#include "desktop/src/commands/tests/fixed_bodies.hpp"
#include "desktop/src/local/tests/no_folder_job.hpp"
#include "desktop/src/prefs/prefs.hpp"

namespace corvanel::desktop {

// Lets GoogleTest print an Answer readably when an expectation fails. It stands outside the
// unnamed namespace, in that of Answer, where argument-dependent lookup finds it.
void PrintTo(const Answer& a, std::ostream* os) {
  *os << (a.ok ? "success " : "failure ") << boost::json::serialize(a.value);
}

namespace {

namespace json = boost::json;
using daemon::testing::ScopedEnv;
using daemon::testing::TempHome;

// A thread running an io_context until dropped.
struct Loop {
  // The order of the members matters: the thread starts in its own initializer and uses `io` at
  // once, so it has to come last.
  asio::io_context io;
  // Without this guard run() would return as soon as the queue is empty, and functions posted
  // later would never run.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread{[this] { io.run(); }};
  ~Loop() {
    work.reset();
    // Handlers still in the queue are given up rather than run. The join must follow, since
    // destroying a joinable std::thread ends the program.
    io.stop();
    thread.join();
  }
};

// Records what the commands ask of the windows. `opened`, `opened_on` and `closed` have no lock:
// the tests read them after the call's answer has arrived, which happens after they were written.
struct FakeWindows : WindowActions {
  std::vector<std::pair<std::string, json::value>> opened;
  std::vector<std::string> closed;
  std::thread::id opened_on;
  Result<void> open_window(std::string_view source, json::value view) override {
    opened_on = std::this_thread::get_id();
    opened.emplace_back(source, std::move(view));
    return {};
  }
  void close_window(std::string_view label) override { closed.emplace_back(label); }
  // Folder dialogs are answered at once with no choice unless held.
  std::mutex dialog_lock;
  // Set before the first dialog is asked for, then only read by the window thread.
  bool hold_dialogs = false;
  std::vector<FolderChosen> dialogs;
  void pick_folder(FolderChosen done) override {
    std::lock_guard lock(dialog_lock);
    // With dialogs not held, the answer is given inside this call, before pick_folder returns.
    if (!hold_dialogs) return done(std::nullopt);
    dialogs.push_back(std::move(done));
  }
  // Locks because tests poll it from their own thread while the window thread may be adding a
  // dialog.
  std::size_t open_dialogs() {
    std::lock_guard lock(dialog_lock);
    return dialogs.size();
  }
};

// The channels a call asked for, by number.
struct FakeChannel : Channel {
  std::uint32_t n;
  explicit FakeChannel(std::uint32_t number) : n(number) {}
  void send_bytes(std::string) override {}
  void send_json(json::value) override {}
};

// One call's answer, waited for.
struct Answered {
  // Guards `answer` and `answers`, which the runtime's thread writes for tasks while the test
  // waits.
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Answer> answer;
  int answers = 0;

  // Also works when the answer came before the wait, because the predicate is tested first. After
  // 30 seconds without one it returns nothing instead of hanging the run.
  std::optional<Answer> wait() {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return answer.has_value(); });
    return answer;
  }
};

// The context holds references to the members above it and executors from the two loops, so
// `commands` is declared last. In the same way `book` needs `home`, and `pipes` needs `runtime`.
struct CommandsTest : ::testing::Test {
  TempHome home;
  Book book{home.root()};
  FakeWindows windows;
  testing::FixedAccountBodies account;
  testing::FixedHostBodies host;
  testing::FixedPreviewBodies previews;
  testing::FixedUpdateBodies updates;
  testing::FixedPairingBodies pairing;
  Loop runtime;
  Loop window_thread;
  Pending pending;
  Pipes pipes{runtime.io.get_executor()};
  OneAtATime one;
  testing::NoFolderJob start_job;
  Commands commands{CommandContext{
      .runtime = runtime.io.get_executor(),
      .on_window_thread = [this](std::function<void()> fn) { asio::post(window_thread.io, std::move(fn)); },
      .windows = windows,
      .app_folder = home.root(),
      .book = book,
      .pending = pending,
      .pipes = pipes,
      .one = one,
      .start_job = start_job,
      .account = account,
      .host = host,
      .previews = previews,
      .updates = updates,
      .pairing = pairing}};

  // Runs the call and waits for its answer; nothing when it was not taken.
  std::optional<Answer> call(std::string name, Payload payload, std::string window = "w-0123456789ab") {
    // Shared with the answer callback, which may still be called after this function gave up
    // waiting.
    auto answered = std::make_shared<Answered>();
    Call c{.name = std::move(name),
           .payload = std::move(payload),
           .window = std::move(window),
           .channel = [](std::uint32_t n) -> ChannelPtr { return std::make_shared<FakeChannel>(n); },
           .answer = [answered](Answer a) {
             std::lock_guard lock(answered->mutex);
             ++answered->answers;
             answered->answer = std::move(a);
             answered->changed.notify_all();
           }};
    // A call that is not taken will never be answered, so there is nothing to wait for.
    if (!commands.invoke_handler(std::move(c))) return std::nullopt;
    auto answer = answered->wait();
    // A time-out also returns nothing, as a call that was not taken does; this expectation tells
    // the two apart in the output.
    EXPECT_TRUE(answer) << "no answer";
    return answer;
  }
  // For calls with JSON arguments. `args` must be the text of an object: as_object throws on any
  // other kind of value.
  std::optional<Answer> call(std::string name, std::string_view args) {
    return call(std::move(name), Payload(json::parse(args).as_object()));
  }
};

Answer text_failure(std::string text) { return Answer::failure(json::string(text)); }

// Every refusal names the key and the command; the body does not run.
TEST_F(CommandsTest, ArgumentRefusalsAreThePromisedTexts) {
  struct Case {
    std::string name;
    std::string args;
    std::string error;
  };
  // A marker in `args`, not JSON: the loop below sends such a case as a raw body instead of
  // parsing it.
  const std::string bytes = "<bytes>";
  // The edges chosen: 4294967296 is 2^32, one more than a u32 holds. The last view, `{"x":"..."}`,
  // has 1,048,576 letters and 8 characters around them, which makes 1,048,584 bytes, just over the
  // limit.
  std::vector<Case> cases{
      {"local_close", "{}", "invalid args `id` for command `local_close`: command local_close missing required key id"},
      {"local_close", R"({"id":-1})",
       "invalid args `id` for command `local_close`: invalid value: integer `-1`, expected u32"},
      {"local_close", R"({"id":4294967296})",
       "invalid args `id` for command `local_close`: invalid value: integer `4294967296`, expected u32"},
      {"local_close", R"({"id":"7"})",
       "invalid args `id` for command `local_close`: invalid type: string \"7\", expected u32"},
      {"save_view", bytes,
       "invalid args `view` for command `save_view`: command save_view expected a value for key view but the IPC "
       "call used a bytes payload"},
      {"enable", R"({"linked":1})",
       "invalid args `linked` for command `enable`: invalid type: integer `1`, expected a boolean"},
      {"set_awake", R"({"awake":"sometimes"})",
       "invalid args `awake` for command `set_awake`: unknown variant `sometimes`, expected one of `off`, "
       "`working`, `plugged`"},
      // Keys are matched exactly.
      {"device_remove", R"({"Key":"ab"})",
       "invalid args `key` for command `device_remove`: command device_remove missing required key key"},
      // Read in declared order: the first that fails is the answer.
      {"preview_open", R"({"pipe":"x"})",
       "invalid args `pipe` for command `preview_open`: invalid type: string \"x\", expected u32"},
      {"preview_open", R"({"pipe":3,"url":"http://a/"})",
       "invalid args `host` for command `preview_open`: command preview_open missing required key host"},
      {"sign_in", R"({"email":"a@b"})",
       "invalid args `code` for command `sign_in`: command sign_in missing required key code"},
      // A channel of another form is refused by the channel text alone.
      {"remote_open", R"({"id":"m","route":"__CHANNEL__:x","bytes":"__CHANNEL__:2"})",
       "invalid channel `__CHANNEL__:x` for command `remote_open`: a channel is __CHANNEL__: followed by its number"},
      {"remote_open", R"({"id":"m","route":"__CHANNEL__:1","bytes":"CHANNEL:2"})",
       "invalid channel `CHANNEL:2` for command `remote_open`: a channel is __CHANNEL__: followed by its number"},
      {"remote_open", R"({"id":"m","route":"__CHANNEL__:1","bytes":"__CHANNEL__:-2"})",
       "invalid channel `__CHANNEL__:-2` for command `remote_open`: a channel is __CHANNEL__: followed by its number"},
      {"local_open", R"({"bytes":7})",
       "invalid args `bytes` for command `local_open`: invalid type: integer `7`, expected a channel"},
      // No real layout comes near it; windows.json is read whole at start.
      {"save_view", R"({"view":{"x":")" + std::string(1024 * 1024, 'a') + R"("}})", "the view is larger than 1 MiB"},
  };
  for (const auto& c : cases) {
    Payload payload = c.args == bytes ? Payload(BytesPayload{"abc", {}}) : Payload(json::parse(c.args).as_object());
    auto answer = call(c.name, std::move(payload));
    ASSERT_TRUE(answer) << c.name;
    // Prints only the start of the arguments, since the last case is over 1 MiB long.
    EXPECT_EQ(*answer, text_failure(c.error)) << c.name << " " << c.args.substr(0, 200);
  }
  EXPECT_TRUE(windows.opened.empty());
  EXPECT_TRUE(book.windows().empty());
}

// Looks only at whether a name is taken, not at what it answers.
TEST_F(CommandsTest, OnlyTheExactNamesAreTaken) {
  const std::vector<std::string> names{
      "account_check", "account_state", "agents_here", "close_window", "device_remove", "enable", "local_close",
      "local_host", "local_open", "local_send", "local_start", "login_item", "new_window", "open_account_page",
      "open_link", "pair_begin", "pair_current", "pair_end", "pair_renew", "pair_revoke", "pick_folder",
      "preview_open", "remote_account", "remote_add", "remote_list", "remote_open", "remote_remove", "remote_take",
      "reregister", "save_view", "send_code", "set_awake", "set_login_item", "shell_state", "sign_in", "sign_out",
      "skip_sign_in", "take_over", "update_check", "update_restart", "update_state", "window_state"};
  ASSERT_EQ(names.size(), 42u);
  // An empty raw body suits every command here: those that read arguments refuse it, which still
  // counts as taken, and the others run against the fakes.
  for (const auto& name : names) {
    EXPECT_TRUE(call(name, Payload(BytesPayload{})).has_value()) << name;
    // For `sign_in` these are `sign_in `, `sign_ins`, ` sign_in` and `sign_i`. The test relies on
    // no command being another's name with an `s` added or the last letter gone.
    for (std::string other : {name + " ", name + "s", " " + name, name.substr(0, name.size() - 1)}) {
      EXPECT_FALSE(call(other, "{}").has_value()) << "[" << other << "]";
    }
    // Moves the first letter to upper case, `s` to `S`; this holds because each name starts with a
    // lower-case letter.
    std::string upper = name;
    upper[0] = char(upper[0] - 'a' + 'A');
    EXPECT_FALSE(call(upper, "{}").has_value()) << upper;
  }
  EXPECT_FALSE(call("", "{}").has_value());
}

// The window tests' command is in the table only when the context has its
// events, and goes to the front window or to all as `to` says.
TEST_F(CommandsTest, AutomationEmitIsTakenOnlyUnderAutomation) {
  const std::string args = R"({"event":"go","payload":"term-7","to":"front"})";
  // The context's `automation` is null by default, so the name is not found.
  EXPECT_FALSE(call("automation_emit", args).has_value());

  struct Emitted : AutomationEvents {
    std::vector<std::string> seen;
    void deliver_to_front(std::string event, json::value payload) override {
      seen.push_back("front " + event + " " + json::serialize(payload));
    }
    void send_to_all(std::string_view event, const json::value& payload) override {
      seen.push_back("all " + std::string(event) + " " + json::serialize(payload));
    }
  } emitted;
  // context() gives the live context by reference, so the next call already sees the change.
  commands.context().automation = &emitted;
  EXPECT_EQ(call("automation_emit", args), Answer::success());
  EXPECT_EQ(call("automation_emit", R"({"event":"machines-changed","payload":null,"to":"all"})"), Answer::success());
  // The missing `to` is found before anything is sent, which is why `seen` below has two entries
  // and not three. The null payload in the call before it is a value like any other.
  EXPECT_EQ(call("automation_emit", R"({"event":"go","payload":1})"),
            text_failure("invalid args `to` for command `automation_emit`: command automation_emit missing required "
                         "key to"));
  EXPECT_EQ(emitted.seen, (std::vector<std::string>{"front go \"term-7\"", "all machines-changed null"}));
  // `emitted` dies at the end of this test, before the fixture does, so the pointer is cleared
  // first.
  commands.context().automation = nullptr;
}

// Getting the fixed answer back shows that the arguments were accepted and the body was reached:
// once as a task, once as a plain function without arguments, and once with the `awake` reader.
TEST_F(CommandsTest, ALaterBodyAnswersTheFixedTextOnceItsArgumentsAreRead) {
  EXPECT_EQ(call("sign_in", R"({"email":"a@b","code":"123"})"), text_failure(std::string(testing::kFixedAnswer)));
  EXPECT_EQ(call("pair_begin", "{}"), text_failure(std::string(testing::kFixedAnswer)));
  EXPECT_EQ(call("set_awake", R"({"awake":"plugged"})"), text_failure(std::string(testing::kFixedAnswer)));
}

TEST_F(CommandsTest, SaveViewKeepsAnyValueAndWindowStateGivesItBack) {
  ScopedEnv lang("CORVANEL_LANG", "pt_BR.UTF-8");
  // The book must know the window, or the view read back would be null whatever was saved.
  book.add(Win{.id = "w-0123456789ab"});
  for (std::string_view view : {"null", "7", R"({"tabs":[{"a":[1,{"b":null}]}]})", R"("text")"}) {
    ASSERT_EQ(call("save_view", R"({"view":)" + std::string(view) + "}"), Answer::success()) << view;
    auto state = call("window_state", "{}");
    ASSERT_TRUE(state && state->ok);
    // Compares the whole text, so the order of the keys is checked too, and the locale
    // `pt_BR.UTF-8` has to come out as `pt-BR`.
    EXPECT_EQ(json::serialize(state->value),
              R"({"view":)" + std::string(view) + R"(,"lang":"pt-BR","pending":null})");
  }
  // A window the book does not know has a null view.
  auto other = call("window_state", Payload(json::object{}), "w-ffffffffffff");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->value.at("view"), nullptr);
}

TEST_F(CommandsTest, AHeldEventIsGivenOnceAndOnlyToItsWindow) {
  // The other window asks first on purpose: its call must neither see the event nor use it up.
  pending.hold("w-0123456789ab", PendingEvent{"go", "term-7"});
  auto other = call("window_state", Payload(json::object{}), "w-ffffffffffff");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->value.at("pending"), nullptr);
  auto first = call("window_state", "{}");
  ASSERT_TRUE(first);
  EXPECT_EQ(json::serialize(first->value.at("pending")), R"({"event":"go","payload":"term-7"})");
  auto second = call("window_state", "{}");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->value.at("pending"), nullptr);
}

TEST_F(CommandsTest, PipeCommandsReachThePipesModule) {
  // attach.sock in a home where nothing listens.
  ScopedEnv daemon_home("CORVANEL_HOME", home.root().string());
  EXPECT_EQ(call("local_open", R"({"bytes":"__CHANNEL__:3"})"), text_failure("Corvanel is not running"));
  // The two refusals tell how far the header got. `Pipe` is found although its case differs, and
  // `+9` is read as a number, so the call fails only because no such pipe is open; `9 ` with its
  // space is no number.
  EXPECT_EQ(call("local_send", Payload(BytesPayload{"abc", {{"Pipe", "+9"}}})),
            text_failure("the connection is closed"));
  EXPECT_EQ(call("local_send", Payload(BytesPayload{"abc", {{"pipe", "9 "}}})), text_failure("no pipe is named"));
  // A JSON call carries no header, so its `pipe` key does not name a pipe.
  EXPECT_EQ(call("local_send", R"({"pipe":9})"), text_failure("no pipe is named"));
  EXPECT_EQ(call("local_close", R"({"id":9})"), Answer::success());
  EXPECT_EQ(call("local_start", "{}"), text_failure("the app has no folder"));
}

TEST_F(CommandsTest, SkipSignInWritesPrefs) {
  EXPECT_EQ(call("skip_sign_in", "{}"), Answer::success());
  EXPECT_TRUE(read_prefs(home.root()).skipped_sign_in);
}

TEST_F(CommandsTest, NewWindowRunsAsATaskAndOpensOnTheWindowThread) {
  std::promise<std::thread::id> window_id;
  // Learns the window thread's id by running a function on it. It is posted before the call, so it
  // runs before the window is opened.
  asio::post(window_thread.io, [&] { window_id.set_value(std::this_thread::get_id()); });
  auto answer = call("new_window", R"({"view":{"tabs":[3]}})");
  EXPECT_EQ(answer, Answer::success());
  ASSERT_EQ(windows.opened.size(), 1u);
  EXPECT_EQ(windows.opened[0].first, "w-0123456789ab");
  EXPECT_EQ(json::serialize(windows.opened[0].second), R"({"tabs":[3]})");
  // Shows that open_window ran on the window thread although the command itself ran as a task.
  EXPECT_EQ(windows.opened_on, window_id.get_future().get());
}

TEST_F(CommandsTest, CloseWindowAsksForTheCallingWindow) {
  EXPECT_EQ(call("close_window", "{}"), Answer::success());
  EXPECT_EQ(windows.closed, std::vector<std::string>{"w-0123456789ab"});
}

TEST_F(CommandsTest, PickFolderShowsOneDialogAtATime) {
  using namespace std::chrono_literals;
  windows.hold_dialogs = true;
  // Answers the dialog opened as the `n`th, once it is open.
  auto answer_dialog = [&](std::size_t n, std::optional<std::string> url, bool drop = false) {
    // Polls for up to 3000 * 10 ms = 30 seconds, the same limit that a call has for its answer.
    for (int i = 0; i < 3000 && windows.open_dialogs() < n; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(windows.open_dialogs(), n);
    // Takes the callback out under the lock and calls it after the lock is released. Moving it
    // leaves no second owner of the sender in the fake, so dropping `done` really drops the
    // sender.
    auto done = [&] {
      std::lock_guard lock(windows.dialog_lock);
      return std::move(windows.dialogs[n - 1]);
    }();
    if (!drop) done(std::move(url));
  };
  struct Case {
    const char* name;
    std::optional<std::string> url;
    bool drop;
    Answer answer;
  };
  const Case cases[] = {
      {"chosen", "file:///home/me/a%20b", false, Answer::success(json::string("/home/me/a b"))},
      {"cancelled", std::nullopt, false, Answer::success()},
      {"not UTF-8", "file:///home/me/%FF", false, text_failure("the folder's name is not valid text")},
      {"not a file URL", "sftp://host/x", false, text_failure("URL is not a valid path")},
      {"no answer ever", std::nullopt, true, text_failure("the window closed without answering")},
  };
  std::size_t opened = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Answer> first;
    // Needs a thread of its own, because `call` blocks until the dialog is answered.
    std::thread caller([&] { first = call("pick_folder", "{}"); });
    // Waits until the first dialog is open; otherwise the call below could become the first one
    // and block.
    for (int i = 0; i < 3000 && windows.open_dialogs() <= opened; ++i) std::this_thread::sleep_for(10ms);
    // A second call while the dialog is open: null at once, no dialog.
    EXPECT_EQ(call("pick_folder", "{}"), Answer::success());
    EXPECT_EQ(windows.open_dialogs(), opened + 1);
    // Each later case also shows that the dialog before it gave its place back, since a new one
    // could not open otherwise.
    answer_dialog(++opened, c.url, c.drop);
    // `first` is written by the other thread, so it may be read only after the join.
    caller.join();
    EXPECT_EQ(first, c.answer);
  }
}

TEST(FolderFromUrl, OnlyALocalFileUrlOfTextIsAFolder) {
  // A path, or "! " and the refusal.
  const std::string not_path = "! URL is not a valid path";
  const std::string not_text = "! the folder's name is not valid text";
  const std::pair<std::string, std::string> cases[] = {
      {"file:///tmp", "/tmp"},
      {"file://localhost/tmp/x", "/tmp/x"},
      {"file:///tmp/%e6%97%a5%E6%9C%AC", "/tmp/日本"},
      {"file:///", "/"},
      {"file://other/tmp", not_path},
      {"file://localhost", not_path},
      {"http://localhost/tmp", not_path},
      {"file:///tmp/%zz", not_path},
      {"file:///tmp/%4", not_path},
      {"file:///tmp/a%00b", not_path},
      {"file:///tmp/a?b", not_path},
      {"file:///tmp/%C3", not_text},
      {"file:///tmp/%C3%28", not_text},
  };
  for (const auto& [url, want] : cases) {
    auto folder = folder_from_url(url);
    // A path starts with a slash, so the `! ` in front of a refusal cannot be mistaken for one.
    EXPECT_EQ(folder ? *folder : "! " + folder.error().message, want) << url;
  }
}

}  // namespace
}  // namespace corvanel::desktop
