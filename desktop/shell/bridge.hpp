#pragma once
// The bridge between the pages of app windows and the commands. The wire,
// which the page's side (desktop/web/src/bridge/shell.ts) is built on:
//
// Pages are served from app://localhost/ (the app: scheme, registered
// secure). Three primitives, nothing else:
//
// 1. Calls. The page calls
//      window.webkit.messageHandlers.corvanel.postMessage({cmd: <name>, args: <JSON object>})
//    which returns a Promise (one WebKitUserContentManager per app window,
//    a reply handler named `corvanel`). The native side replies with one
//    JSON value: the command's answer on success, {"__err": <error value>}
//    on failure (a text, or a record such as {"kind": "busy"} or
//    {"code": …, "message": …, "status": …}). A reply object whose only key
//    is `__err` is a failure; everything else is a success. The page's
//    wrapper resolves with the value or rejects with the error value itself
//    (not wrapped in an Error).
//
// 2. Raw bodies. A call with raw bytes (local_send) is
//      fetch("/__ipc/<name>", {method: "POST", headers: {...}, body: <Uint8Array>})
//    on the page's own origin. The scheme handler finds the calling web
//    view, runs the same check as for calls, and hands the command a bytes
//    payload with the request's headers. The response is 200 with
//    Content-Type: application/json and the same JSON reply as in 1 (null,
//    or {"__err": …}). Any command may be called this way (a command with
//    JSON arguments then refuses with its "bytes payload" text). A GET to
//    /__ipc/…, or a POST from a web view that fails the check, gets 403
//    and nothing runs.
//
// 3. Native to page. The native side calls functions the page defines on
//    window.__corvanel, with webkit_web_view_call_async_javascript_function
//    and GVariant arguments (never by building script text):
//    - window.__corvanel.deliver(channel, index, kind, data): `channel` the
//      channel number, `index` the message's number on that channel (0, 1,
//      2, … per channel), `kind` one of "bytes" (`data` the bytes in
//      base64, possibly empty), "json" (`data` a JSON text) or "end" (`data`
//      empty: no message has this index; the channel is done, the page
//      unregisters it once every lower index was delivered).
//    - window.__corvanel.event(name, payload): `name` the event name,
//      `payload` a JSON text ("null" when none). Events: go, menu (to one
//      window), account-changed, machines-changed, update (to every app
//      window).
//    A channel argument is the text "__CHANNEL__:<n>", n a decimal number
//    the page chose (unique within its page, from 1). The native side sends
//    in order; the page still orders by index and buffers early ones.
//
// A channel belongs to the page that passed it: once that page is gone
// (reloaded, or its window closed) what is sent on it is dropped.
// Everything here runs on the window system's thread unless said otherwise.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/src/bridge/call.hpp"

namespace corvanel::desktop {

class Bridge {
 public:
  using Handler = std::function<bool(Call)>;

  // `automation`: the window tests' own command is allowed too.
  Bridge(Handler invoke_handler, bool automation)
      : invoke_handler_(std::move(invoke_handler)), automation_(automation) {}
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // A new app window's content manager (a new reference), with the
  // `corvanel` reply handler; the web view is built with it.
  WebKitUserContentManager* content_manager(const std::string& label);
  // The window's web view, once built.
  void view_built(const std::string& label, WebKitWebView* view);
  // The window's page starts loading: the page before it is gone.
  void page_loading(const std::string& label);
  void view_gone(const std::string& label);

  // The app: scheme's requests for /__ipc/<name>.
  static bool is_ipc(std::string_view path) { return path.starts_with("/__ipc/"); }
  void serve_ipc(WebKitURISchemeRequest* request, std::string_view name);

  // window.__corvanel.event(name, payload) in the window's current page.
  void send_event(const std::string& label, std::string_view name, std::string_view payload_json);

  struct Page;
  // From the reply handler's signal and the body reader.
  void take_message(const std::string& label, JSCValue* value, WebKitScriptMessageReply* reply);
  void take_body(const std::string& label, WebKitURISchemeRequest* request, std::string name, BytesPayload payload);

 private:
  std::shared_ptr<Page> page_of(WebKitWebView* view) const;
  std::shared_ptr<Page> page_named(const std::string& label) const;
  Call make_call(const std::shared_ptr<Page>& page, std::string name, Payload payload);

  Handler invoke_handler_;
  bool automation_;
  std::map<std::string, std::shared_ptr<Page>, std::less<>> pages_;
};

}  // namespace corvanel::desktop
