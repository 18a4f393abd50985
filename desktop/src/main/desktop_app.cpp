#include "desktop/src/main/desktop_app.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include <boost/json/parse.hpp>

#include "base/log.hpp"
#include "corvanel/desktop/app_config.hpp"
#include "desktop/src/account/secret_store.hpp"
#include "desktop/src/assets/assets.hpp"
#include "desktop/src/daemon/daemon_watch.hpp"
#include "desktop/src/enable/start_wait.hpp"
#include "desktop/src/main/app_folder.hpp"
#include "desktop/src/main/build_settings.hpp"
#include "desktop/src/monitor/monitor.hpp"
#include "desktop/src/prefs/prefs.hpp"
#include "desktop/src/remote/kept_computers.hpp"
#include "desktop/src/tray/refresh.hpp"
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

std::filesystem::path own_program() {
  std::error_code no_self;
  return std::filesystem::read_symlink("/proc/self/exe", no_self);
}

}  // namespace

DesktopApp::RuntimeThreads::RuntimeThreads(asio::io_context& runtime, int count)
    : runtime_(runtime), work_(asio::make_work_guard(runtime)) {
  for (int i = 0; i < count; ++i) threads_.emplace_back([this] { runtime_.run(); });
}

DesktopApp::RuntimeThreads::~RuntimeThreads() {
  work_.reset();
  runtime_.stop();
  for (auto& thread : threads_) thread.join();
}

DesktopApp::SavedBook::~SavedBook() {
  if (book) book->save_now();
}

DesktopApp::IconFolder::~IconFolder() {
  std::error_code no_icons;
  std::filesystem::remove_all(path, no_icons);
}

DesktopApp::DesktopApp(ShellOptions options)
    : options_(std::move(options)),
      shell_(options_, page_lookup(options_), WindowIcon{config::kWindowIcon, config::kIconSide}),
      relay_tls_(net::system_relay_tls()),
      preview_windows_(shell_),
      window_actions_(shell_, windows_),
      account_(account_base_url(), make_libsecret_store()),
      pairing_(pairing_offer_),
      programs_(program_folder()),
      start_job_(programs_),
      local_(spawn_daemon_watch(daemon::resolve_paths().home)),
      gate_(base::spawn(runtime_.get_executor(), version_gate(local_, daemon::resolve_paths(), one_, programs_))),
      host_(HostServices{.one = one_,
                         .start_job = start_job_,
                         .account = account_,
                         .seen = local_,
                         .clock = clock_,
                         .place = SetupPlace{.source = programs_}}),
      events_(shell_),
      self_(own_program()),
      update_http_(std::make_shared<HttpClient>()),
      update_app_(shell_, quitting_),
      update_base_(update_base_url(build::kUpdateServer)),
      updates_(update_start_state(self_.string(), build::kUpdateKey, update_base_)),
      update_context_{updates_,
                      clock_,
                      update_http_,
                      UpdateSettings{update_base_, std::string(build::kUpdateKey), std::string(build::kVersion),
                                     self_.parent_path(), self_.filename().string()},
                      update_app_,
                      events_,
                      one_},
      tray_icons_{tray_icon_folder()},
      threads_(runtime_, kRuntimeThreads),
      pipes_(std::make_unique<Pipes>(runtime_.get_executor())),
      previews_(std::make_unique<PreviewCommandBodies>(PreviewServices{.pipes = *pipes_,
                                                                       .previews = preview_table_,
                                                                       .windows = preview_windows_,
                                                                       .clock = clock_,
                                                                       .runtime = runtime_.get_executor()})),
      update_bodies_(std::make_unique<UpdateCommandBodies>(update_context_, runtime_.get_executor())) {}

int DesktopApp::run() {
  ShellHooks hooks;
  hooks.startup = [this] { return startup(); };
  hooks.activate = [this](bool first) { activate(first); };
  hooks.close_requested = [this](std::string_view label) { return close_requested(label); };
  hooks.frame_changed = [this](std::string_view label) { windows_->book_window_frame(label); };
  hooks.invoke_handler = [this](Call call) { return commands_->invoke_handler(std::move(call)); };
  hooks.page_loading = [this](std::string_view label) { page_loading(label); };
  hooks.preview_gone = [this](std::string_view label) { preview_table_.forget_preview(label); };
  hooks.window_for_automation = [this] { return window_for_automation(); };
  int status = shell_.run(std::move(hooks));
  return start_failed_ ? 1 : status;
}

std::optional<std::filesystem::path> DesktopApp::restart_into() {
  if (!updates_.take_restart()) return std::nullopt;
  return self_;
}

Result<void> DesktopApp::startup() {
  auto folder = app_folder();
  if (!folder) return folder.error();
  if (auto made = make_private_folder(*folder); !made) return made;
  book_.book = std::make_unique<Book>(*folder);
  Book& book = *book_.book;
  std::optional<std::string> service;
  if (std::getenv("CORVANEL_HOME") == nullptr) service = kAppId;
  machines_ = std::make_unique<Machines>(*folder, service, make_libsecret_store());
  account_.set_account_changed([this] { return machines_->emit_account_changed(events_); });
  // The start-at-login entry, made once and kept pointing at this program.
  sync_login_item(*folder);
  reach_.emplace(Reach{.machines = *machines_,
                       .account = account_,
                       .clock = clock_,
                       .dialer = net::RelayDialer{&clock_, relay_tls_.get(), net::resolve_with_system},
                       .device_name = [] { return daemon::host_display_name(); }});
  account_bodies_ = std::make_unique<AccountCommandBodies>(
      AccountServices{.reach = *reach_, .events = events_, .local_host_id = read_daemon_config, .pipes = *pipes_});
  seen_ = start_monitor(runtime_.get_executor(), std::make_shared<KeptComputers>(*reach_), local_, clock_);
  windows_ = std::make_unique<AppWindows>(shell_, book);
  update_tasks_.push_back(base::spawn(runtime_.get_executor(), update_emit(update_context_, updates_.subscribe())));
  if (!std::holds_alternative<update::Off>(updates_.read())) {
    update_tasks_.push_back(base::spawn(runtime_.get_executor(), update_timer_loop(update_context_)));
  }
  things_ = std::make_unique<WindowThings>(WindowThings{*windows_, *pipes_, pending_, [this](std::string_view label) {
                                                          close_window_previews(preview_table_, preview_windows_, label);
                                                          pairing_offer_.end_pairing(daemon::resolve_paths(), label);
                                                        }});
  commands_ = std::make_unique<Commands>(CommandContext{.runtime = runtime_.get_executor(),
                                                        .on_window_thread = invoke_on_window_thread,
                                                        .windows = window_actions_,
                                                        .app_folder = *folder,
                                                        .book = book,
                                                        .pending = pending_,
                                                        .pipes = *pipes_,
                                                        .one = one_,
                                                        .start_job = start_job_,
                                                        .account = *account_bodies_,
                                                        .host = host_,
                                                        .previews = *previews_,
                                                        .updates = *update_bodies_,
                                                        .pairing = pairing_,
                                                        .automation = options_.automation ? this : nullptr});
  // Last: the tray reads the states above, and no window opens without it.
  tray_app_ = std::make_unique<ShellTrayApp>(ShellTrayApp::Parts{
      shell_, windows_, pending_, events_, seen_, update_context_, runtime_.get_executor(), one_, quitting_});
  const std::filesystem::path config = daemon::resolve_paths().file("config.json");
  TrayModel first = tray_model_now(seen_->borrow(), updates_.read(), config, "");
  if (auto written = write_tray_icons(tray_icons_.path, config::kWindowIcon); !written) return written.error();
  auto made = IndicatorTray::create(tray_library(), tray_icons_.path, first,
                                    [this](std::string id) { tray_app_->clicked(std::move(id)); });
  if (!made) return made.error();
  tray_ = std::move(*made);
  // Named: g++ 12 frees a braced temporary handed to a coroutine wrongly.
  TrayRefresh refresh{*seen_, updates_.subscribe(), config, "", *tray_, clock_, std::move(first)};
  tray_refresh_ = base::spawn(runtime_.get_executor(), tray_refresh_start(std::move(refresh)));
  return {};
}

// A start that opened no window is a failed start, not a clean exit.
void DesktopApp::activate(bool first) {
  if (!first) {
    base::log_line("corvanel-desktop: activated by a second start");
    front_window(shell_, *windows_);
    return;
  }
  if (!options_.menu_bar) {
    auto restored = windows_->restore_windows();
    if (!restored) {
      base::log_line("the app could not start: " + restored.error().message);
      start_failed_ = true;
      shell_.quit();
      return;
    }
  }
  saver_ = std::make_unique<BookSaver>(*book_.book);
  const char* emit = std::getenv("CORVANEL_AUTOMATION_EMIT");
  if (!options_.automation || emit == nullptr) return;
  boost::system::error_code error;
  auto event = boost::json::parse(emit, error);
  const auto* name = event.is_object() ? event.as_object().if_contains("event") : nullptr;
  if (error || name == nullptr || !name->is_string()) {
    base::log_line("CORVANEL_AUTOMATION_EMIT is no {event, payload}");
    return;
  }
  const auto* payload = event.as_object().if_contains("payload");
  deliver_to_front(std::string(name->as_string()), payload != nullptr ? *payload : boost::json::value(nullptr));
}

// The last window's close is hidden instead, and asks for the exit.
bool DesktopApp::close_requested(std::string_view label) {
  if (close_app_window(*things_, label)) return true;
  request_exit(shell_, quitting_);
  return false;
}

void DesktopApp::page_loading(std::string_view label) { page_load_cleanup(*things_, label, false); }

std::optional<std::string> DesktopApp::window_for_automation() {
  for (const auto& label : shell_.window_labels()) {
    if (is_app_window(label) && automated_.insert(label).second) return label;
  }
  if (!windows_->open_app_window(std::nullopt, nullptr)) return std::nullopt;
  auto labels = shell_.window_labels();
  automated_.insert(labels.back());
  return labels.back();
}

void DesktopApp::deliver_to_front(std::string event, boost::json::value payload) {
  desktop::deliver_to_front(shell_, *windows_, pending_, events_, std::move(event), std::move(payload));
}

void DesktopApp::send_to_all(std::string_view event, const boost::json::value& payload) {
  events_.send_event_to_all(event, payload);
}

}  // namespace corvanel::desktop
