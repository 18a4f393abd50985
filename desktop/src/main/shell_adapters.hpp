#pragma once
// The shell's side of what the app's parts ask of it: the windows, events to
// the pages, the update's messages and restart, and the tray's entries.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/json/serialize.hpp>

#include "base/task.hpp"
#include "base/watch.hpp"
#include "daemon/requests/dispatch.hpp"
#include "desktop/shell/gtk_shell.hpp"
#include "desktop/shell/window_thread.hpp"
#include "desktop/src/commands/commands.hpp"
#include "desktop/src/enable/daemon_service.hpp"
#include "desktop/src/main/home_bodies.hpp"
#include "desktop/src/main/stop_and_quit.hpp"
#include "desktop/src/tray/actions.hpp"
#include "desktop/src/turn/front.hpp"
#include "desktop/src/update/check.hpp"
#include "desktop/src/windows/app_windows.hpp"
#include "desktop/texts/ui_text.hpp"
#include "device/local_daemon_view.hpp"

namespace corvanel::desktop {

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
inline void request_exit(GtkShell& shell, const Quitting& quitting) {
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

}  // namespace corvanel::desktop
