/*
 * Decides which requests the local preview proxy passes on, and rewrites headers in both
 * directions so that browser and previewed server each see the address they expect. A request is
 * checked in full before any header is changed, then addressed to localhost on the target port. On
 * the way back, policy headers are replaced and redirects to the target port are turned to the
 * proxy's port. plain_response builds the proxy's own short text answers.
 */
#include "desktop/src/preview/proxy.hpp"

#include <openssl/crypto.h>

#include <optional>

#include <boost/beast/core/string.hpp>
#include <boost/url/parse.hpp>

#include "desktop/src/preview/preview_url.hpp"

namespace corvanel::desktop {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

std::string_view text_of(beast::string_view view) { return {view.data(), view.size()}; }

// The lengths are compared first because CRYPTO_memcmp reads the same number of bytes from both.
// Its running time does not depend on where the contents differ.
bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The value of a header that appears exactly once.
std::optional<std::string_view> single(const http::fields& fields, http::field name) {
  // Repeated headers sit side by side in the range, so none and two or more both give nothing, and
  // callers refuse an ambiguous header like a missing one.
  auto [first, last] = fields.equal_range(name);
  if (first == last || std::next(first) != last) return std::nullopt;
  return text_of(first->value());
}

bool visible_or_tab(std::string_view text) {
  // Bytes from 0x80 up are refused whether char is signed (below the blank) or unsigned (above the
  // tilde).
  for (char c : text)
    if (c != '\t' && (c < ' ' || c > '~')) return false;
  return true;
}

}  // namespace

bool admit_preview_request(const PreviewProxy& proxy, http::request_header<>& request) {
  if (request.method() == http::verb::connect) return false;
  std::string_view target = text_of(request.target());
  // Only a path with an optional query passes; an absolute URL or "*" does not start with a slash.
  if (target.empty() || target.front() != '/' || !boost::urls::parse_origin_form(target)) return false;
  const std::string expected_host = "127.0.0.1:" + std::to_string(proxy.proxy_port);
  auto host = single(request, http::field::host);
  if (!host || *host != expected_host) return false;
  auto agent = single(request, http::field::user_agent);
  if (!agent || !same_secret(*agent, proxy.user_agent)) return false;
  bool had_origin = request.count(http::field::origin) != 0;
  // A repeated Origin gives an empty optional, which compares unequal to the text and is refused
  // as well.
  if (had_origin && single(request, http::field::origin) != "http://" + expected_host) return false;
  // Browsers send this header when they fetch a service worker's script, so refusing it keeps a
  // page from registering one.
  if (request.count("service-worker") != 0) return false;
  if (request.count(http::field::upgrade) != 0) {
    auto upgrade = single(request, http::field::upgrade);
    if (!upgrade || !beast::iequals(*upgrade, "websocket")) return false;
  }
  const std::string far_host = "localhost:" + std::to_string(proxy.target_port);
  // From here on the request is changed, so host and agent, which view its old values, must not be
  // used any more. The secret agent text is replaced and so not passed on.
  request.set(http::field::user_agent, kPreviewAgent);
  request.set(http::field::host, far_host);
  if (had_origin) request.set(http::field::origin, "http://" + far_host);
  return true;
}

void harden_preview_response(const PreviewProxy& proxy, http::response_header<>& response) {
  response.set("content-security-policy",
               "default-src 'self' data: blob: 'unsafe-inline' 'unsafe-eval'; connect-src 'self' ws://127.0.0.1:" +
                   std::to_string(proxy.proxy_port) +
                   "; base-uri 'self'; form-action 'self'; frame-ancestors 'none'; object-src 'none'");
  response.set("permissions-policy", "camera=(), microphone=(), geolocation=(), display-capture=()");
  response.set("referrer-policy", "no-referrer");
  // Alt-Svc could send the browser to another endpoint, past the proxy.
  response.erase("alt-svc");
  auto location = single(response, http::field::location);
  if (!location || !visible_or_tab(*location)) return;
  auto target = check_preview_url(*location);
  // Other redirects stay as they are. With target port 3000 and proxy port 4000, a location on
  // port 3000 is rewritten to 4000, and one on port 5000 is left alone.
  if (!target || target->port != proxy.target_port) return;
  target->url.set_port_number(proxy.proxy_port);
  response.set(http::field::location, std::string(target->url.buffer()));
}

http::response<http::string_body> plain_response(unsigned status, std::string body) {
  http::response<http::string_body> response(static_cast<http::status>(status), 11);
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.set(http::field::cache_control, "no-store");
  // The connection ends after it: a refused or failed request may have left
  // a body unread.
  response.keep_alive(false);
  response.body() = std::move(body);
  // Has to follow the body, as it derives Content-Length from it.
  response.prepare_payload();
  return response;
}

}  // namespace corvanel::desktop
