// corvanel-desktop: start-up. One running instance per session; it loads
// the window book, starts its saver, and opens the windows of the last run
// unless started for the tray only (--menu-bar). A second start brings the
// front window up. SIGTERM saves the book and exits 0. The pages' commands
// run at once on the window thread or as tasks on the runtime owned here.
// --version prints the program's version and exits. After an update was put
// in place, the exit replaces this process with the new program (exec),
// started with the same arguments.
//
// Under --automation (WebDriver) only, for the window tests: the files of
// the folder that CORVANEL_AUTOMATION_PAGES names are served too, as
// app://localhost/automation/<file>, and the pages may call one more
// command, automation_emit {event, payload, to}, which hands an event to
// the front window as a tray entry does (to "front") or to every app
// window (to "all"); CORVANEL_AUTOMATION_EMIT, a JSON {event, payload},
// is handed to the front window once the start is through, as a tray
// entry does before any window is open (with --menu-bar).

#include <unistd.h>

#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "base/task.hpp"
#include "corvanel/desktop/app_config.hpp"
#include "desktop/src/assets/assets.hpp"
#include "desktop/shell/call_check.hpp"
#include "desktop/shell/gtk_shell.hpp"
#include "desktop/shell/preview_windows.hpp"
#include "daemon/requests/dispatch.hpp"
#include "desktop/src/account/secret_store.hpp"
#include "desktop/src/commands/arguments.hpp"
#include "desktop/src/commands/commands.hpp"
#include "desktop/src/daemon/daemon_watch.hpp"
#include "desktop/src/enable/daemon_service.hpp"
#include "desktop/src/enable/programs.hpp"
#include "desktop/src/enable/start_wait.hpp"
#include "desktop/src/local/window_cleanup.hpp"
#include "desktop/src/main/account_bodies.hpp"
#include "desktop/src/main/app_folder.hpp"
#include "desktop/src/main/build_settings.hpp"
#include "desktop/src/main/home_bodies.hpp"
#include "desktop/src/main/stop_and_quit.hpp"
#include "desktop/src/monitor/monitor.hpp"
#include "desktop/src/prefs/prefs.hpp"
#include "desktop/src/remote/kept_computers.hpp"
#include "desktop/shell/tray_indicator.hpp"
#include "desktop/src/tray/actions.hpp"
#include "desktop/src/tray/refresh.hpp"
#include "desktop/texts/ui_text.hpp"
#include "desktop/src/turn/front.hpp"
#include "desktop/src/update/check.hpp"
#include "desktop/src/windows/app_windows.hpp"
#include "desktop/src/windows/book_saver.hpp"
#include "device/local_daemon_view.hpp"
#include "net/relay_link.hpp"

namespace corvanel::desktop {
namespace {

// Threads of the runtime the task commands run on.
constexpr int kRuntimeThreads = 2;

// The window tests' own pages, by path, with the release policy.
std::map<std::string, Page, std::less<>> automation_pages(const ShellOptions& options) {
  std::map<std::string, Page, std::less<>> out;
  const char* folder = std::getenv("CORVANEL_AUTOMATION_PAGES");
  if (!options.automation || folder == nullptr) return out;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (!entry.is_regular_file()) continue;
    std::string key = "/automation/" + entry.path().filename().string();
    std::ostringstream bytes;
    bytes << std::ifstream(entry.path(), std::ios::binary).rdbuf();
    out[key] = Page{std::string(assets::content_type(key)), bytes.str(), assets::served_policy(assets::embedded(), key)};
  }
  return out;
}

// The embedded pages, each served with its own policy, then those above.
PageLookup page_lookup(const ShellOptions& options) {
  return [automation = automation_pages(options)](std::string_view path) -> std::optional<Page> {
    if (auto bytes = assets::served_bytes(assets::embedded(), path)) {
      return Page{std::string(assets::content_type(path)), std::move(*bytes), assets::served_policy(assets::embedded(), path)};
    }
    auto found = automation.find(path);
    if (found == automation.end()) return std::nullopt;
    return found->second;
  };
}

// What the commands ask of the windows, on the window thread.
class ShellWindowActions : public WindowActions {
 public:
  ShellWindowActions(GtkShell& shell, std::unique_ptr<AppWindows>& windows) : shell_(shell), windows_(windows) {}
  Result<void> open_window(std::string_view source, boost::json::value view) override {
    return windows_->open_app_window(source, std::move(view));
  }
  void close_window(std::string_view label) override { shell_.close_window(label); }
  void pick_folder(FolderChosen done) override { shell_.pick_folder(std::move(done)); }

 private:
  GtkShell& shell_;
  std::unique_ptr<AppWindows>& windows_;
};

// Events to the pages, from any thread: the shell sends them on its own.
class ShellEvents : public EventSender {
 public:
  explicit ShellEvents(GtkShell& shell) : shell_(shell) {}
  void send_event(std::string_view label, std::string_view name, const boost::json::value& payload) override {
    invoke_on_window_thread([this, label = std::string(label), name = std::string(name),
                             text = boost::json::serialize(payload)] { shell_.send_event(label, name, text); });
  }
  void send_event_to_all(std::string_view name, const boost::json::value& payload) override {
    invoke_on_window_thread([this, name = std::string(name), text = boost::json::serialize(payload)] {
      for (const auto& label : shell_.window_labels()) {
        if (is_app_window(label)) shell_.send_event(label, name, text);
      }
    });
  }

 private:
  GtkShell& shell_;
};

// A request to exit, on the window system's thread: it goes ahead only once
// a quit was asked for (stop and quit, or the restart into an update);
// until then the program stays, in the tray.
void request_exit(GtkShell& shell, const Quitting& quitting) {
  if (quitting.is_set()) shell.quit();
}

// What the update tasks ask of the shell, from any thread.
class ShellUpdateApp : public UpdateApp {
 public:
  ShellUpdateApp(GtkShell& shell, Quitting& quitting) : shell_(shell), quitting_(quitting) {}
  void show_message(Kind kind, std::string title, std::string text) override {
    shell_.show_message(kind == Kind::Error ? GtkShell::MessageKind::Error : GtkShell::MessageKind::Information,
                        std::move(title), std::move(text));
  }
  void exit_for_restart() override {
    quitting_.set();
    invoke_on_window_thread([this] { request_exit(shell_, quitting_); });
  }

 private:
  GtkShell& shell_;
  Quitting& quitting_;
};

// What the tray's entries do, from the blocking pool.
class ShellTrayApp final : public TrayApp {
 public:
  struct Parts {
    GtkShell& shell;
    std::unique_ptr<AppWindows>& windows;
    Pending& pending;
    EventSender& events;
    // The monitor's value: the waiting terminals here and on the kept computers.
    std::optional<base::WatchReceiver<device::Seen>>& seen;
    UpdateContext& update;
    asio::any_io_executor runtime;
    OneAtATime& one;
    Quitting& quitting;
  };
  explicit ShellTrayApp(Parts parts) : p_(std::move(parts)) {}

  void open() override {
    invoke_on_window_thread([this] { front_window(p_.shell, *p_.windows); });
  }
  void deliver(std::string event, std::string payload) override {
    invoke_on_window_thread([this, event = std::move(event), payload = std::move(payload)] {
      deliver_to_front(p_.shell, *p_.windows, p_.pending, p_.events, event, boost::json::value(payload));
    });
  }
  std::vector<device::AttentionTerm> waiting() override { return p_.seen->borrow().attention; }
  Result<void> set_awake(records::Awake mode) override { return set_awake_mode(daemon::resolve_paths(), mode); }
  void show_error(std::string title, std::string text) override {
    p_.shell.show_message(GtkShell::MessageKind::Error, std::move(title), std::move(text));
  }
  void start_update() override { tasks_.spawn(p_.runtime, update_action(p_.update)); }
  void ask_quit() override {
    const UiLang lang = ui_language();
    p_.shell.ask(std::string(ui_text(lang, UiKey::stop_ask)), std::string(ui_text(lang, UiKey::stop_note)),
                 std::string(ui_text(lang, UiKey::stop_button)), std::string(ui_text(lang, UiKey::cancel)),
                 [this] { std::thread([this] { stop_service_and_quit(stopping()); }).detach(); });
  }
  // A click, on the runtime.
  void clicked(std::string id) { tasks_.spawn(p_.runtime, tray_click_task(*this, std::move(id))); }

 private:
  // Run on a thread of its own: the service manager may take its time.
  StopAndQuit stopping() {
    return StopAndQuit{.one = p_.one,
                       .quitting = p_.quitting,
                       .stop = [] { return stop_service(daemon::resolve_paths()); },
                       .show_error = [this](std::string title, std::string text) {
                         show_error(std::move(title), std::move(text));
                       },
                       .exit = [this] { invoke_on_window_thread([this] { request_exit(p_.shell, p_.quitting); }); }};
  }

  Parts p_;
  base::TaskSet tasks_;
};

// The tray's library; another only for a test home, to see it missing.
std::string tray_library() {
  const char* named = std::getenv("CORVANEL_TRAY_LIBRARY");
  if (named != nullptr && std::getenv("CORVANEL_HOME") != nullptr) return named;
  return std::string(kTrayLibrary);
}

// This process's icon files.
std::filesystem::path tray_icon_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::filesystem::path base = runtime != nullptr && *runtime != '\0' ? std::filesystem::path(runtime)
                                                                        : std::filesystem::temp_directory_path();
  return base / ("corvanel-tray-" + std::to_string(::getpid()));
}

// The refresh, once this computer's name is known.
asio::awaitable<void> tray_refresh_start(TrayRefresh refresh) {
  refresh.host = co_await daemon::host_display_name();
  co_await tray_refresh_task(std::move(refresh));
}

// The program again, in place of this process; returns only when it cannot.
void restart(const std::filesystem::path& program, char** argv) {
  ::execv(program.c_str(), argv);
  base::log_line("the new version could not be started: " + program.string() + ": " + std::strerror(errno));
}

int run(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--version") {
      std::printf("corvanel-desktop %.*s\n", static_cast<int>(build::kVersion.size()), build::kVersion.data());
      return 0;
    }
  }
  ShellOptions options = read_options(argc, argv);
  GtkShell shell(options, page_lookup(options), WindowIcon{config::kWindowIcon, config::kIconSide});

  // Before the runtime: the sessions to far computers time their waits on it.
  base::SystemClock clock;
  std::unique_ptr<boost::asio::ssl::context> relay_tls = net::system_relay_tls();
  // Before the runtime too: the proxy tasks remove their entries.
  Previews preview_table;
  GtkPreviewWindows preview_windows(shell);
  asio::io_context runtime;
  auto work = asio::make_work_guard(runtime);
  std::vector<std::thread> runtime_threads;
  for (int i = 0; i < kRuntimeThreads; ++i) runtime_threads.emplace_back([&] { runtime.run(); });

  std::unique_ptr<Book> book;
  std::unique_ptr<AppWindows> windows;
  std::unique_ptr<BookSaver> saver;
  std::set<std::string> automated;
  ShellWindowActions window_actions(shell, windows);
  // The session always lives in the secret store; the device keys only
  // without CORVANEL_HOME (test homes keep them in files).
  Account account(account_base_url(), make_libsecret_store());
  std::unique_ptr<Machines> machines;
  std::optional<Reach> reach;
  std::unique_ptr<AccountCommandBodies> account_bodies;
  Pairing pairing_offer;
  PairingCommandBodies pairing(pairing_offer);
  Pending pending;
  auto pipes = std::make_unique<Pipes>(runtime.get_executor());
  auto previews = std::make_unique<PreviewCommandBodies>(PreviewServices{.pipes = *pipes,
                                                                        .previews = preview_table,
                                                                        .windows = preview_windows,
                                                                        .clock = clock,
                                                                        .runtime = runtime.get_executor()});
  OneAtATime one;
  const auto programs = program_folder();
  PlaceAndStart start_job(programs);
  // This computer's daemon, followed on a thread of its own from the start;
  // the version gate renews it once if it is older than what we carry.
  base::WatchReceiver<device::Seen> local = spawn_daemon_watch(daemon::resolve_paths().home);
  base::Task gate = base::spawn(runtime.get_executor(), version_gate(local, daemon::resolve_paths(), one, programs));
  HomeCommandBodies host(HostServices{.one = one,
                                      .start_job = start_job,
                                      .account = account,
                                      .seen = local,
                                      .clock = clock,
                                      .place = SetupPlace{.source = programs}});
  ShellEvents events(shell);
  // Read now: once an update is in place this path names the new program.
  std::error_code no_self;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", no_self);
  auto update_http = std::make_shared<HttpClient>();
  Quitting quitting;
  ShellUpdateApp update_app(shell, quitting);
  const std::string update_base = update_base_url(build::kUpdateServer);
  Updates updates(update_start_state(self.string(), build::kUpdateKey, update_base));
  UpdateContext update_context{updates,
                               clock,
                               update_http,
                               UpdateSettings{update_base, std::string(build::kUpdateKey),
                                              std::string(build::kVersion), self.parent_path(),
                                              self.filename().string()},
                               update_app,
                               events,
                               one};
  auto update_bodies = std::make_unique<UpdateCommandBodies>(update_context, runtime.get_executor());
  std::vector<base::Task> update_tasks;
  std::unique_ptr<WindowThings> things;
  std::unique_ptr<Commands> commands;
  std::unique_ptr<ShellTrayApp> tray_app;
  std::unique_ptr<IndicatorTray> tray;
  const std::filesystem::path tray_icons = tray_icon_folder();
  base::Task tray_refresh;
  // What needs the person, here and on the kept computers: the monitor's
  // merged value over the daemon watch's.
  std::optional<base::WatchReceiver<device::Seen>> seen;

  ShellHooks hooks;
  hooks.startup = [&]() -> Result<void> {
    auto folder = app_folder();
    if (!folder) return folder.error();
    if (auto made = make_private_folder(*folder); !made) return made;
    book = std::make_unique<Book>(*folder);
    std::optional<std::string> service;
    if (std::getenv("CORVANEL_HOME") == nullptr) service = kAppId;
    machines = std::make_unique<Machines>(*folder, service, make_libsecret_store());
    account.set_account_changed([&] { return machines->emit_account_changed(events); });
    // The start-at-login entry, made once and kept pointing at this program.
    sync_login_item(*folder);
    reach.emplace(Reach{.machines = *machines,
                        .account = account,
                        .clock = clock,
                        .dialer = net::RelayDialer{&clock, relay_tls.get(), net::resolve_with_system},
                        .device_name = [] { return daemon::host_display_name(); }});
    account_bodies = std::make_unique<AccountCommandBodies>(
        AccountServices{.reach = *reach, .events = events, .local_host_id = read_daemon_config, .pipes = *pipes});
    seen = start_monitor(runtime.get_executor(), std::make_shared<KeptComputers>(*reach), local, clock);
    windows = std::make_unique<AppWindows>(shell, *book);
    update_tasks.push_back(base::spawn(runtime.get_executor(), update_emit(update_context, updates.subscribe())));
    if (!std::holds_alternative<update::Off>(updates.read())) {
      update_tasks.push_back(base::spawn(runtime.get_executor(), update_timer_loop(update_context)));
    }
    things = std::make_unique<WindowThings>(WindowThings{*windows, *pipes, pending, [&](std::string_view label) {
                                                           close_window_previews(preview_table, preview_windows, label);
                                                           pairing_offer.end_pairing(daemon::resolve_paths(), label);
                                                         }});
    commands = std::make_unique<Commands>(CommandContext{.runtime = runtime.get_executor(),
                                                         .on_window_thread = invoke_on_window_thread,
                                                         .windows = window_actions,
                                                         .app_folder = *folder,
                                                         .book = *book,
                                                         .pending = pending,
                                                         .pipes = *pipes,
                                                         .one = one,
                                                         .start_job = start_job,
                                                         .account = *account_bodies,
                                                         .host = host,
                                                         .previews = *previews,
                                                         .updates = *update_bodies,
                                                         .pairing = pairing});
    // Last: the tray reads the states above, and no window opens without it.
    tray_app = std::make_unique<ShellTrayApp>(ShellTrayApp::Parts{
        shell, windows, pending, events, seen, update_context, runtime.get_executor(), one, quitting});
    const std::filesystem::path config = daemon::resolve_paths().file("config.json");
    TrayModel first = tray_model_now(seen->borrow(), updates.read(), config, "");
    if (auto written = write_tray_icons(tray_icons, config::kWindowIcon); !written) return written.error();
    auto made = IndicatorTray::create(tray_library(), tray_icons, first,
                                      [&](std::string id) { tray_app->clicked(std::move(id)); });
    if (!made) return made.error();
    tray = std::move(*made);
    // Named: g++ 12 frees a braced temporary handed to a coroutine wrongly.
    TrayRefresh refresh{*seen, updates.subscribe(), config, "", *tray, clock, std::move(first)};
    tray_refresh = base::spawn(runtime.get_executor(), tray_refresh_start(std::move(refresh)));
    return {};
  };
  // A start that opened no window is a failed start, not a clean exit.
  bool start_failed = false;
  hooks.activate = [&](bool first) {
    if (!first) {
      base::log_line("corvanel-desktop: activated by a second start");
      front_window(shell, *windows);
      return;
    }
    if (!options.menu_bar) {
      auto restored = windows->restore_windows();
      if (!restored) {
        base::log_line("the app could not start: " + restored.error().message);
        start_failed = true;
        shell.quit();
        return;
      }
    }
    saver = std::make_unique<BookSaver>(*book);
    const char* emit = std::getenv("CORVANEL_AUTOMATION_EMIT");
    if (!options.automation || emit == nullptr) return;
    boost::system::error_code error;
    auto event = boost::json::parse(emit, error);
    const auto* name = event.is_object() ? event.as_object().if_contains("event") : nullptr;
    if (error || name == nullptr || !name->is_string()) {
      base::log_line("CORVANEL_AUTOMATION_EMIT is no {event, payload}");
      return;
    }
    const auto* payload = event.as_object().if_contains("payload");
    deliver_to_front(shell, *windows, pending, events, std::string(name->as_string()),
                     payload != nullptr ? *payload : boost::json::value(nullptr));
  };
  // The last window's close is hidden instead, and asks for the exit.
  hooks.close_requested = [&](std::string_view label) {
    if (close_app_window(*things, label)) return true;
    request_exit(shell, quitting);
    return false;
  };
  hooks.frame_changed = [&](std::string_view label) { windows->book_window_frame(label); };
  auto automation_emit = [&](const Call& call) {
    Arguments args(call);
    auto event = args.text("event");
    auto payload = event ? args.any("payload") : event.error();
    auto to = payload ? args.text("to") : payload.error();
    if (!to) return call.answer(Answer::failure(boost::json::string(to.error().message)));
    if (*to == "front") {
      deliver_to_front(shell, *windows, pending, events, *event, *payload);
    } else {
      events.send_event_to_all(*event, *payload);
    }
    call.answer(Answer::success());
  };
  hooks.invoke_handler = [&](Call call) {
    if (options.automation && call.name == kAutomationCommand) {
      automation_emit(call);
      return true;
    }
    return commands->invoke_handler(std::move(call));
  };
  hooks.page_loading = [&](std::string_view label) { page_load_cleanup(*things, label, false); };
  hooks.preview_gone = [&](std::string_view label) { preview_table.forget_preview(label); };
  hooks.window_for_automation = [&]() -> std::optional<std::string> {
    for (const auto& label : shell.window_labels()) {
      if (is_app_window(label) && automated.insert(label).second) return label;
    }
    if (!windows->open_app_window(std::nullopt, nullptr)) return std::nullopt;
    auto labels = shell.window_labels();
    automated.insert(labels.back());
    return labels.back();
  };

  int status = shell.run(std::move(hooks));
  // The pipes' readers end on the runtime, and the tasks before what they use.
  tray_refresh = {};
  tray_app.reset();
  update_tasks.clear();
  update_bodies.reset();
  seen.reset();
  // The proxies hold their pipes' sessions.
  previews.reset();
  pipes.reset();
  work.reset();
  runtime.stop();
  for (auto& thread : runtime_threads) thread.join();
  saver.reset();
  if (book) book->save_now();
  std::error_code no_icons;
  std::filesystem::remove_all(tray_icons, no_icons);
  if (updates.take_restart()) restart(self, argv);
  return start_failed ? 1 : status;
}

}  // namespace
}  // namespace corvanel::desktop

int main(int argc, char** argv) { return corvanel::desktop::run(argc, argv); }
