/*
 * Runs the desktop program on GTK and WebKitGTK: one application, one web context for the views of
 * app windows and previews, and a list of app windows looked up by label. run() comes before any
 * other work, since it makes the bridge and the application that windows, events and quit() rely
 * on. GTK and WebKit signals arrive in the free functions, which get the Impl or the AppWindow as
 * their data and pass the news on to the bridge and the hooks. Requests on the app: scheme end in
 * serve(), which sends commands to the bridge and answers the rest from the page lookup. When the
 * main loop ends, run() takes down the windows first and the context after them.
 */
#include "desktop/shell/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <glib-unix.h>
#include <glib/gstdio.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "base/log.hpp"
#include "desktop/shell/bridge.hpp"
#include "desktop/shell/scheme_response.hpp"
#include "desktop/shell/preview_views.hpp"

namespace corvanel::desktop {

namespace {

constexpr std::string_view kOrigin = "app://localhost/";
// The same colour as the rgb(16, 16, 18) in the style of build_window; change both together, or
// the window and its empty view differ while a page loads.
const GdkRGBA kBackground{16 / 255.0, 16 / 255.0, 18 / 255.0, 1.0};

// Signal handlers hold the plain address of this record, so the list keeps it behind a unique_ptr:
// growing the list moves the pointers, not the records. It lives until on_destroy erases it. The
// widgets are not owned here; GTK keeps the window, and the window keeps the view.
struct AppWindow {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  // As the last window-state event gave it, and zero until the first one arrives.
  GdkWindowState state = GdkWindowState(0);
};

}  // namespace

// The state shared by the shell's methods and the signal handlers. Handlers keep its plain
// address, so it has to outlive the application's run, the windows and the web context.
struct GtkShell::Impl {
  ShellOptions options;
  PageLookup pages;
  WindowIcon icon;
  ShellHooks hooks;
  std::unique_ptr<Bridge> bridge;
  GtkApplication* app = nullptr;
  WebKitWebContext* context = nullptr;
  std::vector<std::unique_ptr<AppWindow>> windows;
  PreviewViews previews;
  bool activated = false;
  // Set when the startup hook fails. It stops a later activation from opening anything and makes
  // run() return 1.
  bool failed = false;

  // Null for a label with no open window. The result holds only until that window's "destroy"
  // signal, so look it up again instead of keeping it.
  AppWindow* find(std::string_view label) {
    for (auto& w : windows) {
      if (w->label == label) return w.get();
    }
    return nullptr;
  }
  // The one context of every web view, made with the first window.
  WebKitWebContext* web_context();
};

// Matches whole words only and passes over the rest without complaint; the program's own name at
// index 0 is skipped.
ShellOptions read_options(int argc, char** argv) {
  ShellOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--menu-bar") options.menu_bar = true;
    if (arg == "--automation") options.automation = true;
  }
  return options;
}

namespace {

// Each path through here finishes the request or hands it to the bridge, as a request left
// unfinished would keep the page waiting.
void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<Page> page;
  if (uri.starts_with(kOrigin)) {
    std::string_view path = uri.substr(kOrigin.size() - 1);
    if (Bridge::is_ipc(path)) {
      impl->bridge->serve_ipc(request, path.substr(std::string_view("/__ipc/").size()));
      return;
    }
    // The lookup gets the path without query or fragment, so "/a.js?v=1" is looked up as "/a.js".
    // With neither present, find_first_of gives npos and the whole path stays.
    page = impl->pages(path.substr(0, path.find_first_of("?#")));
  }
  if (!page) {
    g_autoptr(GError) error =
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page %.*s", int(uri.size()), uri.data());
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  respond(request, 200, page->mime.c_str(), page->bytes,
          {{"Content-Security-Policy", page->content_security_policy.c_str()}});
}

// Holds app windows to the app's own origin. TRUE tells WebKit that the decision was made here;
// FALSE, for responses, leaves it to WebKit's default. An address that is null counts as outside.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  // This cast holds only because responses have already returned: the two remaining types both
  // carry a navigation decision.
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  bool inside = uri != nullptr && std::string_view(uri).starts_with(kOrigin);
  // A new window is opened by the native side, never by the page.
  if (inside && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// The page or a WebDriver session closing the view asks the window to close.
void on_view_close(WebKitWebView*, gpointer data) { gtk_window_close(static_cast<AppWindow*>(data)->window); }

// The results are reversed on purpose: in GTK, TRUE from "delete-event" stops the closing, while
// the hook returns true when the window may close. FALSE lets GTK go on to destroy the window,
// which leads to on_destroy.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<AppWindow*>(data);
  auto* impl = static_cast<GtkShell::Impl*>(g_object_get_data(G_OBJECT(w->window), "corvanel-shell"));
  return impl->hooks.close_requested(w->label) ? FALSE : TRUE;
}

// Runs for the first load as well as for reloads. The bridge hears of it before the hook does, so
// the old page's channels are already cut off when the hook runs.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_STARTED) return;
  auto* w = static_cast<AppWindow*>(data);
  auto* impl = static_cast<GtkShell::Impl*>(g_object_get_data(G_OBJECT(w->window), "corvanel-shell"));
  impl->bridge->page_loading(w->label);
  impl->hooks.page_loading(w->label);
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<AppWindow*>(data);
  auto* impl = static_cast<GtkShell::Impl*>(g_object_get_data(G_OBJECT(w->window), "corvanel-shell"));
  impl->bridge->view_gone(w->label);
  // This frees the record that `w` points to, so it has to stay the last step; the bridge needed
  // the label before it.
  std::erase_if(impl->windows, [&](const auto& kept) { return kept.get() == w; });
}

gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<AppWindow*>(data);
  auto* impl = static_cast<GtkShell::Impl*>(g_object_get_data(G_OBJECT(w->window), "corvanel-shell"));
  impl->hooks.frame_changed(w->label);
  return FALSE;
}

gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* w = static_cast<AppWindow*>(data);
  // Stored before the hook is called, so that window_facts asked from inside the hook already
  // gives the new state.
  w->state = event->new_window_state;
  auto* impl = static_cast<GtkShell::Impl*>(g_object_get_data(G_OBJECT(w->window), "corvanel-shell"));
  impl->hooks.frame_changed(w->label);
  return FALSE;
}

// WebDriver asks for a view to drive. The hook names a window, and its view is handed over; null,
// when the hook names none or the label is not open, means there is no view to give.
GtkWidget* create_web_view_for_automation(WebKitAutomationSession*, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  auto label = impl->hooks.window_for_automation();
  AppWindow* w = label ? impl->find(*label) : nullptr;
  return w ? GTK_WIDGET(w->view) : nullptr;
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(create_web_view_for_automation), data);
}

// GLib runs this from the main loop, not inside the signal itself, so calling GTK code is allowed.
// The source stays installed because run() removes it by its id, which would no longer exist if
// this returned G_SOURCE_REMOVE.
gboolean on_sigterm(gpointer data) {
  g_application_quit(G_APPLICATION(static_cast<GtkShell::Impl*>(data)->app));
  return G_SOURCE_CONTINUE;
}

void on_startup(GApplication* app, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  // The program lives on with no window: in the tray, or after its last close.
  g_application_hold(app);
  // The pixbuf does not copy the pixels and has no function to free them, so the icon's bytes must
  // outlive it. A row is side * 4 bytes, one each for red, green, blue and alpha: a side of 32
  // gives 128.
  g_autoptr(GdkPixbuf) icon = gdk_pixbuf_new_from_data(impl->icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                       impl->icon.side, impl->icon.side, impl->icon.side * 4, nullptr,
                                                       nullptr);
  gtk_window_set_default_icon(icon);
  auto started = impl->hooks.startup();
  if (!started) {
    base::log_line("the app could not start: " + started.error().message);
    // The flag is needed besides the quit, because the activation that belongs to this start can
    // still arrive after startup returns.
    impl->failed = true;
    g_application_quit(app);
  }
}

// Runs once for each start of the program: with a session bus, a second start activates this
// instance instead of running its own. The hook gets true the first time and false from then on.
void on_activate(GApplication*, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  if (impl->failed) return;
  bool first = !impl->activated;
  impl->activated = true;
  impl->hooks.activate(first);
}

// A preview's downloads are refused; the app windows' are theirs.
void on_download(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  if (impl->previews.holds(webkit_download_get_web_view(download))) webkit_download_cancel(download);
}

}  // namespace

// Made on first use and kept in `context` until run() ends, so each view shares one scheme handler
// and one set of stored data.
WebKitWebContext* GtkShell::Impl::web_context() {
  if (context != nullptr) return context;
  // The engine keeps names, folders and unsent messages of every computer
  // under these; it makes them with the umask's modes, so they are made
  // private first (the umask itself stays, for the programs started here).
  for (const char* root : {g_get_user_data_dir(), g_get_user_cache_dir()}) {
    g_autofree gchar* folder = g_build_filename(root, g_get_prgname(), nullptr);
    // Making the folder leaves the mode of an existing one as it was, hence the chmod after it. A
    // failure is logged and the program goes on with the folder as it is.
    if (g_mkdir_with_parents(folder, 0700) != 0 || g_chmod(folder, 0700) != 0)
      base::log_line(std::string("could not make ") + folder + " private: " + g_strerror(errno));
  }
  context = webkit_web_context_new();
  // The handler gets this Impl with nothing to free it, so the context must go before the Impl
  // does; run() sees to that.
  webkit_web_context_register_uri_scheme(context, "app", serve, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  g_signal_connect(context, "download-started", G_CALLBACK(on_download), this);
  if (options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), this);
  }
  return context;
}

// Only stores its arguments. The bridge, the application and the context do not exist until run()
// and the first window.
GtkShell::GtkShell(ShellOptions options, PageLookup pages, WindowIcon icon)
    : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  impl_->pages = std::move(pages);
  impl_->icon = icon;
}

// The application is null if run() was never called.
GtkShell::~GtkShell() {
  if (impl_->app != nullptr) g_object_unref(impl_->app);
}

// Blocks until the application quits. The hooks, the previews' callback and the bridge are put in
// place before the main loop, since the startup and activate hooks may open windows straight away.
int GtkShell::run(ShellHooks hooks) {
  impl_->hooks = std::move(hooks);
  impl_->previews.gone = impl_->hooks.preview_gone;
  impl_->bridge = std::make_unique<Bridge>(impl_->hooks.invoke_handler, impl_->options.automation);
  // Without a session bus GApplication runs as a lone instance.
  g_autoptr(GError) error = nullptr;
  // Asked for here just to log what its absence means; the connection is not handed to the
  // application.
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    base::log_line(std::string("no session bus, so a second start opens a second program: ") + error->message);
  }

  // Under automation each start is its own instance, so a test run never ends up activating a
  // program that is already open.
  GApplicationFlags flags = impl_->options.automation ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS;
  impl_->app = gtk_application_new(std::string(kAppId).c_str(), flags);
  GApplication* app = G_APPLICATION(impl_->app);
  // Declared so that GApplication's parser accepts the words and lists them in its help; what they
  // do was already read into ShellOptions by read_options. A word added to argv below needs its
  // declaration here too, or the start is refused.
  g_application_add_main_option(app, "menu-bar", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE,
                                "Start in the tray, with no window", nullptr);
  g_application_add_main_option(app, "automation", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE,
                                "Let WebKitWebDriver drive the windows", nullptr);
  g_signal_connect(app, "startup", G_CALLBACK(on_startup), impl_.get());
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), impl_.get());
  guint sigterm = g_unix_signal_add(SIGTERM, on_sigterm, impl_.get());

  // Only the options reach GApplication: it refuses words it does not know.
  std::vector<char*> argv{const_cast<char*>("corvanel-desktop")};
  if (impl_->options.menu_bar) argv.push_back(const_cast<char*>("--menu-bar"));
  if (impl_->options.automation) argv.push_back(const_cast<char*>("--automation"));
  int status = g_application_run(app, int(argv.size()), argv.data());
  g_source_remove(sigterm);
  // Windows go before the context their views use.
  impl_->previews.destroy_all();
  // Destroying a window runs on_destroy, which erases its record from impl_->windows, so the loop
  // walks a copy of the pointers; walking the list itself would use iterators that the erase has
  // broken. Each pointer is used once, before its record goes. Unlike close_window, this does not
  // ask the close_requested hook.
  for (auto& w : std::vector<AppWindow*>([&] {
         std::vector<AppWindow*> all;
         for (auto& kept : impl_->windows) all.push_back(kept.get());
         return all;
       }())) {
    gtk_widget_destroy(GTK_WIDGET(w->window));
  }
  if (impl_->context != nullptr) g_object_unref(impl_->context);
  // Cleared so that web_context() cannot return the released context.
  impl_->context = nullptr;
  // A failed startup ends through an ordinary quit, which GApplication does not count as an error,
  // so it gets its own status here.
  return impl_->failed ? 1 : status;
}

// Needs the application made by run(). It ends the main loop, and run() then takes the windows
// down.
void GtkShell::quit() { g_application_quit(G_APPLICATION(impl_->app)); }

namespace {

// Builds the dialog without showing it, over the active app window. When none is active it has no
// parent and stands alone; with a parent, it is destroyed together with it. The texts go in
// through "%s", so a percent sign in them is shown as it is and not read as a format.
GtkWidget* message_dialog(GtkShell::Impl& impl, GtkMessageType type, GtkButtonsType buttons, const std::string& title,
                          const std::string& text) {
  GtkWindow* parent = nullptr;
  for (auto& w : impl.windows) {
    if (gtk_window_is_active(w->window)) {
      parent = w->window;
      break;
    }
  }
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, type, buttons, "%s", title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  return dialog;
}

}  // namespace

// Does not wait for the user. The task owns its texts, so it does not depend on the caller's
// strings, but it holds the Impl by plain address and needs it alive when it runs.
void GtkShell::show_message(MessageKind kind, std::string title, std::string text) {
  invoke_on_window_thread([impl = impl_.get(), kind, title = std::move(title), text = std::move(text)] {
    const GtkMessageType type = kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                                : kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                               : GTK_MESSAGE_INFO;
    GtkWidget* dialog = message_dialog(*impl, type, GTK_BUTTONS_OK, title, text);
    // The signal passes the dialog as its first argument, so gtk_widget_destroy can serve as the
    // handler directly, and any response closes the dialog.
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
  });
}

// Returns without an answer: `confirmed` runs later, and only if the user picks the confirm
// button. Cancelling, or closing the dialog in another way, runs nothing.
void GtkShell::ask(std::string title, std::string text, std::string confirm, std::string cancel,
                   std::function<void()> confirmed) {
  invoke_on_window_thread([impl = impl_.get(), title = std::move(title), text = std::move(text),
                           confirm = std::move(confirm), cancel = std::move(cancel),
                           confirmed = std::move(confirmed)]() mutable {
    GtkWidget* dialog = message_dialog(*impl, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, title, text);
    gtk_dialog_add_button(GTK_DIALOG(dialog), cancel.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), confirm.c_str(), GTK_RESPONSE_ACCEPT);
    // Enter confirms, so the focus starts on the confirming button.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    using Confirmed = std::function<void()>;
    // The callback is moved to the heap because it has to outlive this task. The connection owns
    // it and deletes it when the dialog goes, also when the dialog is destroyed with its parent
    // and no response ever came.
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
          if (response == GTK_RESPONSE_ACCEPT) (*static_cast<Confirmed*>(data))();
          gtk_widget_destroy(GTK_WIDGET(self));
        }),
        new Confirmed(std::move(confirmed)), [](gpointer data, GClosure*) { delete static_cast<Confirmed*>(data); },
        GConnectFlags(0));
    gtk_widget_show(dialog);
  });
}

// Empty, with no primary, when there is no display. Otherwise the primary monitor is found in
// `all` as well, so don't add the two together.
Monitors GtkShell::monitors() {
  Monitors out;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return out;
  auto rect = [](GdkMonitor* m) {
    GdkRectangle r;
    // Already in logical pixels: GDK divides by the monitor's scale.
    gdk_monitor_get_geometry(m, &r);
    return Rect{double(r.x), double(r.y), double(r.width), double(r.height)};
  };
  if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) out.primary = rect(primary);
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    out.all.push_back(rect(gdk_display_get_monitor(display, i)));
  }
  // X servers without a primary one: the first stands in for it.
  if (!out.primary && !out.all.empty()) out.primary = out.all.front();
  return out;
}

// Order matters here: the bridge's content manager, the view, its registration with the bridge,
// the record in the list, the signals, and the first load last. A label that is already open is
// refused before any widget is made, since find() and the bridge tell windows apart by label
// alone.
Result<void> GtkShell::build_window(const WindowPlan& plan) {
  WebKitWebContext* context = impl_->web_context();
  if (impl_->find(plan.label) != nullptr) return fail("a window " + plan.label + " is already open");

  auto w = std::make_unique<AppWindow>();
  w->label = plan.label;
  w->window = GTK_WINDOW(gtk_application_window_new(impl_->app));
  // The handlers reach the Impl through this entry, so it must be set before the first signal is
  // connected.
  g_object_set_data(G_OBJECT(w->window), "corvanel-shell", impl_.get());
  gtk_window_set_title(w->window, "Corvanel");
  gtk_window_set_role(w->window, plan.label.c_str());

  g_autoptr(WebKitSettings) settings = webkit_settings_new();
  // The web inspector is there only under automation.
  webkit_settings_set_enable_developer_extras(settings, impl_->options.automation);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  // The reference is ours; the view takes its own when it is built, and this one is dropped at the
  // end of the method.
  g_autoptr(WebKitUserContentManager) calls = impl_->bridge->content_manager(w->label);
  // The context, the content manager and the automation flag can be set only while a view is being
  // constructed, so they are given to g_object_new and not set afterwards.
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                         "user-content-manager", calls, "is-controlled-by-automation",
                                         gboolean(impl_->options.automation), nullptr));
  // Must come before the first load, or the page's first calls would come from a view the bridge
  // does not know.
  impl_->bridge->view_built(w->label, w->view);
  webkit_web_view_set_background_color(w->view, &kBackground);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));

  g_autoptr(GtkCssProvider) css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: rgb(16, 16, 18); }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(w->window)), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  // Only the minimum is flagged as valid, so GTK ignores the zeros in the other fields. The
  // conversion drops fractions: 640.8 becomes 640.
  GdkGeometry hints{};
  hints.min_width = int(plan.minimum.w);
  hints.min_height = int(plan.minimum.h);
  gtk_window_set_geometry_hints(w->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_default_size(w->window, int(plan.size.w), int(plan.size.h));
  // A saved frame wins over centring, and only its corner is used, as the size comes from
  // plan.size. With neither, the window manager chooses the place.
  if (plan.frame) {
    gtk_window_move(w->window, int(plan.frame->x), int(plan.frame->y));
  } else if (plan.centred) {
    gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);
  }
  // Done after the default size is set, so that leaving the maximized or fullscreen state has a
  // normal size to return to.
  if (plan.maximized) gtk_window_maximize(w->window);
  if (plan.fullscreen) gtk_window_fullscreen(w->window);

  // `w` is empty after the move, so the handlers get this address. The record joins the list
  // before they are connected, because on_destroy expects to find it there.
  AppWindow* kept = w.get();
  impl_->windows.push_back(std::move(w));
  g_signal_connect(kept->window, "delete-event", G_CALLBACK(on_delete), kept);
  g_signal_connect(kept->window, "destroy", G_CALLBACK(on_destroy), kept);
  g_signal_connect(kept->window, "configure-event", G_CALLBACK(on_configure), kept);
  g_signal_connect(kept->window, "window-state-event", G_CALLBACK(on_state), kept);
  g_signal_connect(kept->view, "close", G_CALLBACK(on_view_close), kept);
  g_signal_connect(kept->view, "load-changed", G_CALLBACK(on_load_changed), kept);
  // Comes after "load-changed" is connected, so that on_load_changed sees the first load too.
  webkit_web_view_load_uri(kept->view, std::string(kStartPage).c_str());
  gtk_widget_show_all(GTK_WIDGET(kept->window));
  return {};
}

// Copies, in the order the windows were opened; erasing a record keeps the order of the rest.
std::vector<std::string> GtkShell::window_labels() {
  std::vector<std::string> out;
  for (auto& w : impl_->windows) out.push_back(w->label);
  return out;
}

// A snapshot from two sources: minimized, fullscreen and maximized come from the last state event,
// the rest is asked of GTK now. Nothing is returned for a label that is not open.
std::optional<WindowFacts> GtkShell::window_facts(std::string_view label) {
  AppWindow* w = impl_->find(label);
  if (w == nullptr) return std::nullopt;
  WindowFacts facts{.minimized = (w->state & GDK_WINDOW_STATE_ICONIFIED) != 0,
                    .visible = gtk_widget_get_visible(GTK_WIDGET(w->window)) != FALSE,
                    .focused = gtk_window_is_active(w->window) != FALSE,
                    .fullscreen = (w->state & GDK_WINDOW_STATE_FULLSCREEN) != 0,
                    .maximized = (w->state & GDK_WINDOW_STATE_MAXIMIZED) != 0};
  int x, y, width, height;
  // GTK gives both in logical pixels.
  gtk_window_get_position(w->window, &x, &y);
  gtk_window_get_size(w->window, &width, &height);
  facts.frame = Frame{double(x), double(y), double(width), double(height)};
  return facts;
}

// Leaves hidden and minimized windows alone, since presenting would bring them back; raise_window
// is the one that does that.
void GtkShell::focus_window(std::string_view label) {
  AppWindow* w = impl_->find(label);
  if (w != nullptr && gtk_widget_get_visible(GTK_WIDGET(w->window)) &&
      (w->state & GDK_WINDOW_STATE_ICONIFIED) == 0) {
    gtk_window_present(w->window);
  }
}

void GtkShell::show_window(std::string_view label) {
  if (AppWindow* w = impl_->find(label)) gtk_widget_show(GTK_WIDGET(w->window));
}

void GtkShell::raise_window(std::string_view label) {
  // Presenting also unminimises.
  if (AppWindow* w = impl_->find(label)) gtk_window_present(w->window);
}

// The window keeps its record, its view and its loaded page, so show_window brings back the same
// page.
void GtkShell::hide_window(std::string_view label) {
  if (AppWindow* w = impl_->find(label)) gtk_widget_hide(GTK_WIDGET(w->window));
}

// A request, not a command: GTK sends "delete-event", and on_delete may refuse. The label is tried
// among the previews as well, so callers need not know which kind of window it names.
void GtkShell::close_window(std::string_view label) {
  if (AppWindow* w = impl_->find(label)) gtk_window_close(w->window);
  impl_->previews.close(label);
}

// Uses the same context as the app windows, and makes it if no window has been built yet.
Result<void> GtkShell::build_preview_window(const PreviewWindowPlan& plan) {
  return impl_->previews.build(plan, impl_->app, impl_->web_context(), impl_->options.automation);
}

// Returns at once; `done` gets the folder as a URI when the user answers, or nothing if they
// cancel or the choice has no URI. The first visible app window becomes the parent and is brought
// forward; with none visible the dialog has no parent.
void GtkShell::pick_folder(std::function<void(std::optional<std::string> url)> done) {
  GtkWindow* parent = nullptr;
  for (auto& w : impl_->windows) {
    if (gtk_widget_get_visible(GTK_WIDGET(w->window))) {
      parent = w->window;
      gtk_window_present(parent);
      break;
    }
  }
  // A native dialog is not kept alive by GTK as a window is: the reference made here is the one
  // that the response handler drops.
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  using Done = std::function<void(std::optional<std::string>)>;
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkNativeDialog* self, gint response, gpointer data) {
        std::optional<std::string> url;
        if (response == GTK_RESPONSE_ACCEPT) {
          g_autofree gchar* chosen = gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(self));
          if (chosen != nullptr) url = chosen;
        }
        (*static_cast<Done*>(data))(std::move(url));
        // Comes last: it may free the dialog and with it the connection's data, so `done` has to
        // have run by then.
        g_object_unref(self);
      }),
      new Done(std::move(done)), [](gpointer data, GClosure*) { delete static_cast<Done*>(data); }, GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void GtkShell::send_event(std::string_view label, std::string_view name, std::string_view payload_json) {
  impl_->bridge->send_event(std::string(label), name, payload_json);
}

}  // namespace corvanel::desktop
