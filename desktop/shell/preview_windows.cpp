#include "desktop/shell/preview_windows.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include "base/oneshot.hpp"
#include "desktop/shell/preview_views.hpp"
#include "desktop/src/preview/preview_url.hpp"
#include "net/outside_address.hpp"

namespace corvanel::desktop {

namespace {

// `ask` on the window thread; its answer, or `otherwise` when the window
// thread dropped it unanswered (the program is ending).
template <class T, class Ask>
boost::asio::awaitable<T> on_window_thread(Ask ask, T otherwise) {
  auto [sender, receiver] = base::make_oneshot<T>();
  // std::function wants a copyable callable.
  auto reply = std::make_shared<base::OneshotSender<T>>(std::move(sender));
  invoke_on_window_thread([reply, ask = std::move(ask)]() mutable { reply->send(ask()); });
  std::optional<T> answer = co_await receiver.recv();
  co_return answer ? std::move(*answer) : std::move(otherwise);
}

// Ctrl or Cmd with R reloads, Alt with the left arrow goes back: a preview
// window has no toolbar.
constexpr const char* kPreviewKeys =
    "addEventListener('keydown',e=>{if((e.metaKey||e.ctrlKey)&&e.key.toLowerCase()==='r'){e.preventDefault();"
    "location.reload()}else if(e.altKey&&e.key==='ArrowLeft'){e.preventDefault();history.back()}})";

}  // namespace

struct PreviewViews::Window {
  PreviewViews* set = nullptr;
  std::string label;
  std::uint16_t proxy_port = 0;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

namespace {

using Window = PreviewViews::Window;

// Only the proxy's own address, in every frame; never a new window, and a
// response the view cannot show is not turned into a download.
gboolean decide_preview_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer data) {
  auto* p = static_cast<Window*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (webkit_response_policy_decision_is_mime_type_supported(response)) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  auto parsed = net::read_outside_address(uri != nullptr ? uri : "");
  bool ours = parsed && !parsed->has_fragment() && is_proxy_url(*parsed, p->proxy_port);
  if (ours && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// window.open and target=_blank get no window.
GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_view_close(WebKitWebView*, gpointer data) { gtk_window_close(static_cast<Window*>(data)->window); }

}  // namespace

void PreviewViews::on_destroy(GtkWidget*, gpointer data) {
  auto* p = static_cast<Window*>(data);
  PreviewViews& set = *p->set;
  const std::string label = p->label;
  std::erase_if(set.windows_, [&](const auto& kept) { return kept.get() == p; });
  if (set.gone) set.gone(label);
}

PreviewViews::PreviewViews() = default;
PreviewViews::~PreviewViews() = default;

PreviewViews::Window* PreviewViews::find(std::string_view label) const {
  for (const auto& p : windows_) {
    if (p->label == label) return p.get();
  }
  return nullptr;
}

Result<void> PreviewViews::build(const PreviewWindowPlan& plan, GtkApplication* app, WebKitWebContext* context,
                                 bool automation) {
  if (find(plan.label) != nullptr) return fail("a window " + plan.label + " is already open");
  auto p = std::make_unique<Window>();
  p->set = this;
  p->label = plan.label;
  p->proxy_port = plan.proxy_port;
  p->window = GTK_WINDOW(gtk_application_window_new(app));
  gtk_window_set_title(p->window, plan.title.c_str());
  gtk_window_set_role(p->window, plan.label.c_str());
  gtk_window_set_default_size(p->window, 1100, 760);

  g_autoptr(WebKitSettings) settings = webkit_settings_new();
  webkit_settings_set_user_agent(settings, plan.user_agent.c_str());
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // No message handler: the page has no way to the commands.
  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  g_autoptr(WebKitUserScript) keys = webkit_user_script_new(kPreviewKeys, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                            nullptr);
  webkit_user_content_manager_add_script(content, keys);
  // Ephemeral: storage of its own that ends with the view, so one previewed
  // server's cookies (kept per host, not per port) never reach the next.
  p->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                         "user-content-manager", content, "is-ephemeral", TRUE,
                                         "is-controlled-by-automation", gboolean(automation), nullptr));
  gtk_container_add(GTK_CONTAINER(p->window), GTK_WIDGET(p->view));

  Window* kept = p.get();
  windows_.push_back(std::move(p));
  g_signal_connect(kept->view, "decide-policy", G_CALLBACK(decide_preview_policy), kept);
  g_signal_connect(kept->view, "create", G_CALLBACK(refuse_new_view), nullptr);
  g_signal_connect(kept->view, "close", G_CALLBACK(on_view_close), kept);
  g_signal_connect(kept->window, "destroy", G_CALLBACK(on_destroy), kept);
  webkit_web_view_load_uri(kept->view, plan.url.c_str());
  gtk_widget_show_all(GTK_WIDGET(kept->window));
  return {};
}

void PreviewViews::close(std::string_view label) {
  if (Window* p = find(label)) gtk_window_close(p->window);
}

bool PreviewViews::holds(WebKitWebView* view) const {
  return std::any_of(windows_.begin(), windows_.end(), [&](const auto& p) { return p->view == view; });
}

void PreviewViews::destroy_all() {
  // Each destroy leaves the list.
  std::vector<GtkWindow*> all;
  for (const auto& p : windows_) all.push_back(p->window);
  for (GtkWindow* window : all) gtk_widget_destroy(GTK_WIDGET(window));
}

// Plain functions handing their lambdas to the coroutine: g++ 12 frees a
// temporary in a co_await expression wrongly.
boost::asio::awaitable<bool> GtkPreviewWindows::window_visible(std::string label) {
  return on_window_thread<bool>(
      [this, label = std::move(label)] {
        auto facts = shell_.window_facts(label);
        return facts && facts->visible;
      },
      false);
}

boost::asio::awaitable<Result<void>> GtkPreviewWindows::open_preview_window(PreviewWindowPlan plan) {
  return on_window_thread<Result<void>>([this, plan = std::move(plan)] { return shell_.build_preview_window(plan); },
                                        fail("the program is ending"));
}

void GtkPreviewWindows::close_window(std::string_view label) {
  invoke_on_window_thread([this, label = std::string(label)] { shell_.close_window(label); });
}

}  // namespace corvanel::desktop
