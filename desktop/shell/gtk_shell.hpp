#pragma once
// GtkShell: the desktop's window system on GTK 3 and WebKitGTK 4.1, and the
// application around it: a GtkApplication `com.corvanel.linux` that runs
// once per session bus (a second start hands over to the first and exits 0),
// held so that it lives on with no window, an app: scheme that serves the
// registered pages under the content security policy, and the web views of
// app windows. What the scheme serves, and under which policy, comes from
// the caller's lookup (the embedded pages, desktop/src/assets).
//
// Web views: navigations outside app://localhost/ are refused, in the main
// frame and in subframes. Each app window's page reaches the commands
// through the bridge (bridge.hpp), which checks every call first
// (call_check.hpp). Developer extras only under --automation.
// javascript-can-access-clipboard is on: the panes copy, and OSC 52 writes
// the clipboard, without a user gesture, which WebKitGTK refuses otherwise;
// with it, execCommand("copy") and navigator.clipboard.writeText both
// succeed from a script (app: is registered secure, so the page is a
// secure context).
//
// Preview windows ("preview-" labels, desktop/src/preview) are web views
// of another kind: no bridge, storage of their own that ends with them,
// only their proxy's address, no new windows and no downloads. They are
// no app windows: window_labels() and window_facts() know none. Their set
// (preview_views.hpp) is built beside their adapter, in preview_windows.cpp.
//
// --automation (for WebKitWebDriver): automation allowed, every web view
// controlled by it, a session's `create-web-view` answered with a real app
// window, and no single instance, so that a test's program is its own.

#include <functional>
#include <optional>
#include <span>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/shell/window_thread.hpp"
#include "desktop/src/bridge/call.hpp"
#include "desktop/src/preview/previews.hpp"
#include "desktop/src/windows/window_system.hpp"

namespace corvanel::desktop {

struct ShellOptions {
  bool menu_bar = false;
  bool automation = false;
};

// The options are these exact words anywhere on the command line; every
// other argument is ignored.
ShellOptions read_options(int argc, char** argv);

struct Page {
  std::string mime;
  std::string bytes;
  std::string content_security_policy;
};

// The icon of every window that sets none of its own: raw RGBA pixels,
// side by side, kept by the caller for the shell's life.
struct WindowIcon {
  std::span<const unsigned char> rgba;
  int side = 0;
};

// A path ("/desktop.html") to what is served there, or nothing.
using PageLookup = std::function<std::optional<Page>(std::string_view path)>;

struct ShellHooks {
  // In the one running instance, before any window.
  std::function<Result<void>()> startup;
  // The start, and every later start handed over by a second process.
  std::function<void(bool first)> activate;
  // Whether a window's close goes ahead.
  std::function<bool(std::string_view label)> close_requested;
  // A window moved, was resized or changed state.
  std::function<void(std::string_view label)> frame_changed;
  // Every page call that passed the check (bridge.hpp); true when taken.
  std::function<bool(Call)> invoke_handler;
  // An app window's page starts loading (a reload, or its first load).
  std::function<void(std::string_view label)> page_loading;
  // A preview window was destroyed (closed by hand, or asked to close).
  std::function<void(std::string_view label)> preview_gone;
  // Under --automation: a session asks for a window; the label of an app
  // window not yet handed to one, or nothing.
  std::function<std::optional<std::string>()> window_for_automation;
};

class GtkShell : public WindowSystem {
 public:
  static constexpr std::string_view kAppId = "com.corvanel.linux";
  static constexpr std::string_view kStartPage = "app://localhost/desktop.html";

  GtkShell(ShellOptions options, PageLookup pages, WindowIcon icon);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Runs the application until it quits (SIGTERM quits it); its exit status.
  int run(ShellHooks hooks);
  // Ends run() from the window system's thread.
  void quit();

  Monitors monitors() override;
  Result<void> build_window(const WindowPlan& plan) override;
  std::vector<std::string> window_labels() override;
  std::optional<WindowFacts> window_facts(std::string_view label) override;
  void focus_window(std::string_view label) override;
  void show_window(std::string_view label) override;
  void raise_window(std::string_view label) override;
  void hide_window(std::string_view label) override;

  // As the window's own close button does; app and preview windows alike.
  void close_window(std::string_view label);
  // Builds and shows a preview window on its proxy's address.
  Result<void> build_preview_window(const PreviewWindowPlan& plan);
  // The system's folder dialog over the first app window, brought forward;
  // `done` gets the chosen folder's URL, or nothing when none was chosen.
  void pick_folder(std::function<void(std::optional<std::string> url)> done);
  // window.__corvanel.event(name, payload) in the window's page.
  void send_event(std::string_view label, std::string_view name, std::string_view payload_json);
  enum class MessageKind { Information, Warning, Error };
  // A native message dialog with one button, from any thread: it is built
  // on the window thread and the caller never waits for it. Its parent is
  // the first app window that has the focus; with none it has no parent.
  void show_message(MessageKind kind, std::string title, std::string text);
  // As show_message, a warning with a confirming and a cancelling button;
  // `confirmed` runs on the window thread when the first is chosen.
  void ask(std::string title, std::string text, std::string confirm, std::string cancel,
           std::function<void()> confirmed);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvanel::desktop
