// The sign-in and computers commands through the command surface, against
// the account stand-in: what each answers the page, in one signed-out,
// signed-in and signed-out-again run.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <boost/asio/post.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "desktop/src/commands/commands.hpp"
#include "desktop/src/commands/tests/fixed_bodies.hpp"
#include "desktop/src/local/tests/no_folder_job.hpp"
#include "desktop/src/main/account_bodies.hpp"
#include "desktop/src/remote/tests/remote_rig.hpp"
#include "desktop/src/commands/tests/no_windows.hpp"

namespace corvanel::desktop {
namespace {

namespace json = boost::json;

using testing::NoWindows;

struct Answered {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Answer> answer;
};

struct AccountCommandsRig {
  testing::RemoteRig rig;
  daemon::testing::TempHome home;
  Book book{home.root()};
  NoWindows windows;
  base::SystemClock clock;
  Reach reach{*rig.machines, rig.account.account, clock, net::RelayDialer{&clock, nullptr, net::resolve_with_system},
              []() -> asio::awaitable<std::string> { co_return "test desk"; }};
  Pipes pipes{rig.account.runtime.executor()};
  AccountCommandBodies account{AccountServices{.reach = reach,
                                               .events = rig.events,
                                               .local_host_id = [] { return std::optional<std::string>("here"); },
                                               .pipes = pipes}};
  testing::FixedHostBodies host;
  testing::FixedPreviewBodies previews;
  testing::FixedUpdateBodies updates;
  testing::FixedPairingBodies pairing;
  Pending pending;
  OneAtATime one;
  testing::NoFolderJob start_job;
  asio::io_context window_thread;
  Commands commands{CommandContext{
      .runtime = rig.account.runtime.executor(),
      .on_window_thread = [this](std::function<void()> fn) { asio::post(window_thread, std::move(fn)); },
      .windows = windows,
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

  Answer call(const std::string& name, const std::string& args) {
    auto answered = std::make_shared<Answered>();
    Call c{.name = name,
           .payload = Payload(json::parse(args).as_object()),
           .window = "w-0123456789ab",
           .channel = [](std::uint32_t) -> ChannelPtr { return nullptr; },
           .answer = [answered](Answer a) {
             std::lock_guard lock(answered->mutex);
             answered->answer = std::move(a);
             answered->changed.notify_all();
           }};
    EXPECT_TRUE(commands.invoke_handler(std::move(c))) << name;
    std::unique_lock lock(answered->mutex);
    answered->changed.wait_for(lock, std::chrono::seconds(30), [&] { return answered->answer.has_value(); });
    return answered->answer.value_or(Answer::failure("no answer"));
  }
};

TEST(AccountCommands, AnswersToThePage) {
  AccountCommandsRig r;
  r.rig.hook_to_machines();
  r.rig.account.standin.set_code("ada@example.com", "424242");
  r.rig.account.standin.set_hosts("ada@example.com",
                                  R"([{"id":"p1","name":"Desk","online":true,"linked":true,"ready":true},)"
                                  R"({"id":"here","name":"This one","linked":true,"ready":true}])");
  r.rig.account.standin.answer(
      "POST", "/v1/hosts/p1/connect",
      {200, R"({"relays":["wss://r"],"hostKey":")" + std::string(64, 'c') +
                R"(","hostName":"Desk","dialToken":"d","grant":"00","grantUntil":1})"});
  struct Step {
    const char* command;
    const char* args;
    bool ok;
    const char* value;  // JSON
  };
  const Step steps[] = {
      {"account_state", "{}", true, "null"},
      {"remote_account", "{}", true, "[]"},
      {"remote_list", "{}", true, "[]"},
      {"remote_take", R"({"id":"p1"})", false, R"("sign in before adding a computer")"},
      {"send_code", R"({"email":" ada@example.com "})", true, "null"},
      {"sign_in", R"({"email":"ada@example.com","code":"000000"})", false,
       R"({"code":"INVALID_OTP","message":"the code is not right","status":400})"},
      {"sign_in", R"({"email":"ada@example.com","code":"424242"})", true, R"("ada@example.com")"},
      {"account_state", "{}", true, R"("ada@example.com")"},
      {"account_check", "{}", true, "null"},
      {"remote_account", "{}", true, R"([{"id":"p1","name":"Desk","online":true,"linked":true,"ready":true}])"},
      {"remote_take", R"({"id":"p 1"})", false, R"("no such computer")"},
      {"remote_take", R"({"id":"p1"})", true, R"({"id":"p1","name":"Desk"})"},
      {"remote_list", "{}", true, R"([{"id":"p1","name":"Desk"}])"},
      {"remote_account", "{}", true, "[]"},
      {"remote_remove", R"({"id":"p1"})", true, "null"},
      {"sign_out", "{}", true, "null"},
      {"account_check", "{}", false, R"({"code":"signed_out","message":"Signed out.","status":401})"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.command) + " " + step.args);
    Answer answer = r.call(step.command, step.args);
    EXPECT_EQ(answer.ok, step.ok);
    EXPECT_EQ(json::serialize(answer.value), step.value);
  }
  EXPECT_EQ(r.rig.account.standin.requests("POST", "/v1/devices")[0].body.find("\"name\":\"test desk\"") !=
                std::string::npos,
            true);
  EXPECT_EQ(r.rig.events.sent(), (std::vector<std::string>{"machines-changed", "machines-changed", "account-changed"}));
}

TEST(AccountPage, OneSlashBeforeAccount) {
  EXPECT_EQ(account_page_url("https://acct.example"), "https://acct.example/account");
  EXPECT_EQ(account_page_url("https://acct.example/"), "https://acct.example/account");
  EXPECT_EQ(account_page_url("http://127.0.0.1:8080/base/"), "http://127.0.0.1:8080/base/account");
}

// xdg-open gets the page and is not waited for: the answer comes while it
// still runs; without it the answer is the start's failure.
TEST(AccountPage, OpenedWithXdgOpenNotWaitedFor) {
  AccountCommandsRig r;
  const auto bin = r.home.root() / "bin";
  std::filesystem::create_directories(bin);
  const auto seen = r.home.root() / "opened";
  const auto release = r.home.root() / "release";
  {
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\nprintf '%s' \"$*\" > " << seen << ".part && mv " << seen << ".part " << seen
           << "\nwhile [ ! -e " << release << " ]; do sleep 0.05; done\n";
  }
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  {
    daemon::testing::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
    EXPECT_EQ(r.call("open_account_page", "{}"), Answer::success());
    for (int i = 0; i < 600 && !std::filesystem::exists(seen); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(daemon::testing::read_file(seen), account_page_url(r.rig.account.account.base()));
    std::ofstream(release) << "";
  }
  daemon::testing::ScopedEnv empty("PATH", r.home.root().string());
  const Answer missing = r.call("open_account_page", "{}");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(json::serialize(missing.value).find("xdg-open"), std::string::npos) << json::serialize(missing.value);
}

}  // namespace
}  // namespace corvanel::desktop
