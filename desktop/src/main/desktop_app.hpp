#pragma once
// The desktop program, started: one running instance per session; it loads
// the window book, starts its saver, and opens the windows of the last run
// unless started for the tray only (--menu-bar). A second start brings the
// front window up. The pages' commands run at once on the window thread or
// as tasks on the runtime owned here.
//
// The members are declared in the order they are made and so go in the
// reverse: what ends while the runtime still runs (the pipes and what holds
// them, the tasks) comes after `threads_`, whose end stops the runtime and
// joins its threads; what the tasks use comes before it. Those made at the
// start (startup()) or once it is through (activate()) sit empty until then.
//
// Under --automation (WebDriver) only, for the window tests: the files of
// the folder that CORVANEL_AUTOMATION_PAGES names are served too, as
// app://localhost/automation/<file>, and the command table gains
// automation_emit; CORVANEL_AUTOMATION_EMIT, a JSON {event, payload}, is
// handed to the front window once the start is through, as a tray entry
// does before any window is open (with --menu-bar).

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>

#include "base/clock.hpp"
#include "base/task.hpp"
#include "base/watch.hpp"
#include "desktop/shell/gtk_shell.hpp"
#include "desktop/shell/preview_windows.hpp"
#include "desktop/shell/tray_indicator.hpp"
#include "desktop/src/account/account.hpp"
#include "desktop/src/commands/commands.hpp"
#include "desktop/src/enable/programs.hpp"
#include "desktop/src/local/window_cleanup.hpp"
#include "desktop/src/main/account_bodies.hpp"
#include "desktop/src/main/home_bodies.hpp"
#include "desktop/src/main/shell_adapters.hpp"
#include "desktop/src/update/check.hpp"
#include "desktop/src/windows/book_saver.hpp"
#include "device/local_daemon_view.hpp"

namespace corvanel::desktop {

class DesktopApp final : private AutomationEvents {
 public:
  explicit DesktopApp(ShellOptions options);
  DesktopApp(const DesktopApp&) = delete;
  DesktopApp& operator=(const DesktopApp&) = delete;
  ~DesktopApp() override = default;

  // Runs the shell until it quits; the exit status (1 for a start that
  // opened no window).
  int run();
  // The program to start in place of this one once it has ended: an update
  // was put in place.
  std::optional<std::filesystem::path> restart_into();

 private:
  // The shell's hooks.
  Result<void> startup();
  void activate(bool first);
  bool close_requested(std::string_view label);
  void page_loading(std::string_view label);
  std::optional<std::string> window_for_automation();

  void deliver_to_front(std::string event, boost::json::value payload) override;
  void send_to_all(std::string_view event, const boost::json::value& payload) override;

  // The runtime's threads, from their start to their join.
  class RuntimeThreads {
   public:
    RuntimeThreads(asio::io_context& runtime, int count);
    ~RuntimeThreads();

   private:
    asio::io_context& runtime_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
  };
  // The book, saved once more when it goes (after its saver).
  struct SavedBook {
    std::unique_ptr<Book> book;
    ~SavedBook();
  };
  // This process's tray icon files, removed when they go.
  struct IconFolder {
    std::filesystem::path path;
    ~IconFolder();
  };

  ShellOptions options_;
  GtkShell shell_;
  // Before the runtime: the sessions to far computers time their waits on it.
  base::SystemClock clock_;
  std::unique_ptr<boost::asio::ssl::context> relay_tls_;
  // Before the runtime too: the proxy tasks remove their entries.
  Previews preview_table_;
  GtkPreviewWindows preview_windows_;
  asio::io_context runtime_;

  // What the runtime's tasks use: kept until its threads have joined.
  SavedBook book_;
  std::unique_ptr<AppWindows> windows_;
  std::set<std::string> automated_;
  ShellWindowActions window_actions_;
  // The session always lives in the secret store; the device keys only
  // without CORVANEL_HOME (test homes keep them in files).
  Account account_;
  std::unique_ptr<Machines> machines_;
  std::optional<Reach> reach_;
  std::unique_ptr<AccountCommandBodies> account_bodies_;
  Pairing pairing_offer_;
  PairingCommandBodies pairing_;
  Pending pending_;
  OneAtATime one_;
  Result<std::filesystem::path, SetupError> programs_;
  PlaceAndStart start_job_;
  // This computer's daemon, followed on a thread of its own from the start;
  // the version gate renews it once if it is older than what we carry.
  base::WatchReceiver<device::Seen> local_;
  base::Task gate_;
  HomeCommandBodies host_;
  ShellEvents events_;
  // Read at the start: once an update is in place this path names the new
  // program.
  std::filesystem::path self_;
  std::shared_ptr<HttpClient> update_http_;
  Quitting quitting_;
  ShellUpdateApp update_app_;
  std::string update_base_;
  Updates updates_;
  UpdateContext update_context_;
  std::unique_ptr<WindowThings> things_;
  std::unique_ptr<Commands> commands_;
  std::unique_ptr<IndicatorTray> tray_;
  IconFolder tray_icons_;
  bool start_failed_ = false;
  std::unique_ptr<BookSaver> saver_;

  RuntimeThreads threads_;

  // What ends while the runtime still runs: the pipes' readers end on it,
  // the proxies hold their pipes' sessions, the tasks go before what they use.
  std::unique_ptr<Pipes> pipes_;
  std::unique_ptr<PreviewCommandBodies> previews_;
  // What needs the person, here and on the kept computers: the monitor's
  // merged value over the daemon watch's.
  std::optional<base::WatchReceiver<device::Seen>> seen_;
  std::unique_ptr<UpdateCommandBodies> update_bodies_;
  std::vector<base::Task> update_tasks_;
  std::unique_ptr<ShellTrayApp> tray_app_;
  base::Task tray_refresh_;
};

}  // namespace corvanel::desktop
