#include "desktop/shell/bridge.hpp"

#include <libsoup/soup.h>

#include <mutex>
#include <optional>
#include <utility>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "desktop/shell/call_check.hpp"
#include "desktop/shell/scheme_response.hpp"
#include "desktop/shell/window_thread.hpp"

namespace corvanel::desktop {

namespace json = boost::json;

struct Bridge::Page {
  std::string label;
  WebKitUserContentManager* manager = nullptr;
  WebKitWebView* view = nullptr;
  // Counts the page's loads: channels of an earlier load are stale.
  std::uint64_t generation = 0;
};

namespace {

constexpr std::string_view kRefused = "this page may not call the app";
constexpr std::size_t kReadPiece = 65536;
// Raw bodies carry a terminal's frames of at most some 70 KB each.
constexpr std::size_t kMostBody = 16 * 1024 * 1024;

// A reference handed between threads and dropped on the window thread,
// whichever thread lets go of it last.
template <class T, void (*Drop)(T*)>
class Held {
 public:
  explicit Held(T* object) : object_(object) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    invoke_on_window_thread([o = object_] { Drop(o); });
  }
  T* get() const { return object_; }

 private:
  T* object_;
};

void drop_object(void* o) { g_object_unref(o); }
void drop_context(JSCContext* c) { drop_object(c); }
void drop_request(WebKitURISchemeRequest* r) { drop_object(r); }
void drop_reply(WebKitScriptMessageReply* r) { webkit_script_message_reply_unref(r); }

using HeldContext = Held<JSCContext, drop_context>;
using HeldRequest = Held<WebKitURISchemeRequest, drop_request>;
using HeldReply = Held<WebKitScriptMessageReply, drop_reply>;

std::string wire_reply(const Answer& answer) {
  if (answer.ok) return json::serialize(answer.value);
  json::object failure;
  failure["__err"] = answer.value;
  return json::serialize(failure);
}

// Calls a function of the page's window.__corvanel with named arguments; a
// page that defines none is not told, and nothing waits for its end.
void call_page(WebKitWebView* view, const char* body, GVariantBuilder* arguments) {
  webkit_web_view_call_async_javascript_function(view, body, -1, g_variant_builder_end(arguments), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

void deliver(const std::weak_ptr<Bridge::Page>& weak, std::uint64_t generation, std::uint32_t channel,
             std::uint64_t index, const char* kind, const std::string& data) {
  auto page = weak.lock();
  if (!page || page->view == nullptr || page->generation != generation) return;
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "channel", g_variant_new_uint32(channel));
  g_variant_builder_add(&builder, "{sv}", "index", g_variant_new_double(double(index)));
  g_variant_builder_add(&builder, "{sv}", "kind", g_variant_new_string(kind));
  g_variant_builder_add(&builder, "{sv}", "data", g_variant_new_string(data.c_str()));
  call_page(page->view, "window.__corvanel.deliver(channel, index, kind, data)", &builder);
}

// The native end of one channel of one page. The index is taken and the
// hop queued under one lock, so the window thread's queue holds the
// messages in index order.
class PageChannel : public Channel {
 public:
  PageChannel(std::weak_ptr<Bridge::Page> page, std::uint64_t generation, std::uint32_t n)
      : page_(std::move(page)), generation_(generation), n_(n) {}
  ~PageChannel() override { send("end", {}); }

  void send_bytes(std::string bytes) override {
    g_autofree gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    send("bytes", std::string(text));
  }
  void send_json(json::value value) override { send("json", json::serialize(value)); }

 private:
  void send(const char* kind, std::string data) {
    std::lock_guard lock(mutex_);
    invoke_on_window_thread([page = page_, generation = generation_, n = n_, index = next_++, kind,
                             data = std::move(data)] { deliver(page, generation, n, index, kind, data); });
  }

  std::weak_ptr<Bridge::Page> page_;
  std::uint64_t generation_;
  std::uint32_t n_;
  std::mutex mutex_;
  std::uint64_t next_ = 0;
};

std::string main_frame_uri(WebKitWebView* view) {
  const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  return uri != nullptr ? uri : "";
}

void forbid(WebKitURISchemeRequest* request) { respond(request, 403, "text/plain", "forbidden"); }

// The JSON text with each lone surrogate escape ("\ud800", which the page's
// strings may hold and the JSON parser refuses) as U+FFFD; pairs stay.
std::string lone_surrogates_replaced(std::string_view text) {
  auto unit_at = [&](std::size_t at) -> std::optional<unsigned> {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    unsigned unit = 0;
    for (char c : text.substr(at + 2, 4)) {
      const int digit = g_ascii_xdigit_value(c);
      if (digit < 0) return std::nullopt;
      unit = unit * 16 + static_cast<unsigned>(digit);
    }
    return unit;
  };
  auto high = [](unsigned u) { return u >= 0xd800 && u <= 0xdbff; };
  auto low = [](unsigned u) { return u >= 0xdc00 && u <= 0xdfff; };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\') {
      out += text[i++];
      continue;
    }
    auto unit = unit_at(i);
    if (!unit) {  // another escape: the backslash and what it escapes
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    if (high(*unit)) {
      auto next = unit_at(i + 6);
      if (next && low(*next)) {
        out.append(text.substr(i, 12));
        i += 12;
        continue;
      }
    }
    out.append(high(*unit) || low(*unit) ? std::string_view("\\ufffd") : text.substr(i, 6));
    i += 6;
  }
  return out;
}

// {cmd, args} from the page; args may be left out.
std::optional<std::pair<std::string, json::object>> read_message(JSCValue* value) {
  gchar* text = jsc_value_to_json(value, 0);
  if (text == nullptr) return std::nullopt;
  boost::system::error_code error;
  json::value message = json::parse(lone_surrogates_replaced(text), error);
  g_free(text);
  const json::object* object = message.if_object();
  if (error || object == nullptr) return std::nullopt;
  auto cmd = object->find("cmd");
  auto args = object->find("args");
  if (cmd == object->end() || !cmd->value().is_string()) return std::nullopt;
  if (args != object->end() && !args->value().is_object()) return std::nullopt;
  return std::pair{std::string(cmd->value().get_string()),
                   args != object->end() ? args->value().get_object() : json::object{}};
}

gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* bridge = static_cast<Bridge*>(g_object_get_data(G_OBJECT(manager), "corvanel-bridge"));
  bridge->take_message(*static_cast<std::string*>(data), value, reply);
  return TRUE;
}

// A raw body being read; the call is made once it is whole.
struct BodyRead {
  Bridge* bridge;
  std::string label;
  WebKitURISchemeRequest* request;
  GInputStream* stream;
  std::string name;
  BytesPayload payload;
};

void read_more(BodyRead* read);

void on_read(GObject*, GAsyncResult* result, gpointer data) {
  auto* read = static_cast<BodyRead*>(data);
  GError* error = nullptr;
  GBytes* bytes = g_input_stream_read_bytes_finish(read->stream, result, &error);
  if (bytes == nullptr) {
    webkit_uri_scheme_request_finish_error(read->request, error);
    g_error_free(error);
  } else if (g_bytes_get_size(bytes) > 0) {
    gsize size = 0;
    const char* piece = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    if (size > kMostBody - read->payload.body.size()) {
      g_bytes_unref(bytes);
      respond(read->request, 413, "text/plain", "the body is larger than 16 MiB");
    } else {
      read->payload.body.append(piece, size);
      g_bytes_unref(bytes);
      read_more(read);
      return;
    }
  } else {
    g_bytes_unref(bytes);
    read->bridge->take_body(read->label, read->request, std::move(read->name), std::move(read->payload));
  }
  g_object_unref(read->stream);
  g_object_unref(read->request);
  delete read;
}

void read_more(BodyRead* read) {
  g_input_stream_read_bytes_async(read->stream, kReadPiece, G_PRIORITY_DEFAULT, nullptr, on_read, read);
}

}  // namespace

WebKitUserContentManager* Bridge::content_manager(const std::string& label) {
  auto page = std::make_shared<Page>();
  page->label = label;
  page->manager = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(page->manager, "corvanel", nullptr);
  g_object_set_data(G_OBJECT(page->manager), "corvanel-bridge", this);
  g_signal_connect(page->manager, "script-message-with-reply-received::corvanel", G_CALLBACK(on_message),
                   &page->label);
  pages_[label] = page;
  return page->manager;
}

void Bridge::view_built(const std::string& label, WebKitWebView* view) {
  if (auto page = page_named(label)) page->view = view;
}

void Bridge::page_loading(const std::string& label) {
  if (auto page = page_named(label)) ++page->generation;
}

void Bridge::view_gone(const std::string& label) {
  auto it = pages_.find(label);
  if (it == pages_.end()) return;
  g_signal_handlers_disconnect_by_data(it->second->manager, &it->second->label);
  it->second->view = nullptr;
  pages_.erase(it);
}

std::shared_ptr<Bridge::Page> Bridge::page_of(WebKitWebView* view) const {
  for (const auto& [label, page] : pages_) {
    if (page->view == view) return page;
  }
  return nullptr;
}

std::shared_ptr<Bridge::Page> Bridge::page_named(const std::string& label) const {
  auto it = pages_.find(label);
  return it != pages_.end() ? it->second : nullptr;
}

Call Bridge::make_call(const std::shared_ptr<Page>& page, std::string name, Payload payload) {
  std::weak_ptr<Page> weak = page;
  return Call{.name = std::move(name),
              .payload = std::move(payload),
              .window = page->label,
              .channel = [weak, generation = page->generation](std::uint32_t n) -> ChannelPtr {
                return std::make_shared<PageChannel>(weak, generation, n);
              },
              .answer = {}};
}

void Bridge::take_message(const std::string& label, JSCValue* value, WebKitScriptMessageReply* reply) {
  auto context = std::make_shared<HeldContext>(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))));
  auto held = std::make_shared<HeldReply>(webkit_script_message_reply_ref(reply));
  auto answer = [context, held](Answer a) {
    invoke_on_window_thread([context, held, text = wire_reply(a)] {
      JSCValue* v = jsc_value_new_from_json(context->get(), text.c_str());
      webkit_script_message_reply_return_value(held->get(), v);
      g_object_unref(v);
    });
  };
  auto page = page_named(label);
  auto message = read_message(value);
  if (!page || !message) {
    answer(Answer::failure(json::string(page ? "a call is an object {cmd, args}" : kRefused)));
    return;
  }
  Call call = make_call(page, std::move(message->first), std::move(message->second));
  call.answer = answer;
  if (!hand_over(main_frame_uri(page->view), std::move(call), invoke_handler_, automation_)) {
    answer(Answer::failure(json::string(kRefused)));
  }
}

void Bridge::serve_ipc(WebKitURISchemeRequest* request, std::string_view name) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  auto page = page_of(webkit_uri_scheme_request_get_web_view(request));
  if (method == nullptr || std::string_view(method) != "POST" || !page ||
      !call_allowed(page->label, main_frame_uri(page->view), name, automation_)) {
    forbid(request);
    return;
  }
  auto* read = new BodyRead{.bridge = this,
                            .label = page->label,
                            .request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)),
                            .stream = webkit_uri_scheme_request_get_http_body(request),
                            .name = std::string(name),
                            .payload = {}};
  soup_message_headers_foreach(
      webkit_uri_scheme_request_get_http_headers(request),
      [](const char* key, const char* value, gpointer data) {
        static_cast<BytesPayload*>(data)->headers.emplace_back(key, value);
      },
      &read->payload);
  if (read->stream == nullptr) {
    // No body: an empty one.
    take_body(read->label, read->request, std::move(read->name), std::move(read->payload));
    g_object_unref(read->request);
    delete read;
    return;
  }
  read_more(read);
}

void Bridge::take_body(const std::string& label, WebKitURISchemeRequest* request, std::string name,
                       BytesPayload payload) {
  auto page = page_named(label);
  if (!page) {
    forbid(request);
    return;
  }
  auto held = std::make_shared<HeldRequest>(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
  Call call = make_call(page, std::move(name), std::move(payload));
  call.answer = [held](Answer a) {
    invoke_on_window_thread(
        [held, text = wire_reply(a)] { respond(held->get(), 200, "application/json", text); });
  };
  // The page may have gone elsewhere while its body came in.
  if (!hand_over(main_frame_uri(page->view), std::move(call), invoke_handler_, automation_)) forbid(request);
}

void Bridge::send_event(const std::string& label, std::string_view name, std::string_view payload_json) {
  auto page = page_named(label);
  if (!page || page->view == nullptr) return;
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(std::string(name).c_str()));
  g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(std::string(payload_json).c_str()));
  call_page(page->view, "window.__corvanel.event(name, payload)", &builder);
}

}  // namespace corvanel::desktop
