// A request head as a page could send it, admitted and rewritten, and a
// response head as a far web server could send it, hardened: neither may
// crash, and a refused request stays as it came.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string_view>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "desktop/src/preview/proxy.hpp"

namespace http = boost::beast::http;
using corvanel::desktop::PreviewProxy;

namespace {

template <bool isRequest>
bool parse_head(http::parser<isRequest, http::empty_body>& parser, std::string_view text) {
  boost::system::error_code error;
  parser.eager(false);
  parser.put(boost::asio::buffer(text.data(), text.size()), error);
  return !error || parser.is_header_done();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte says how long the request is; the response follows it.
  std::size_t split = std::min<std::size_t>(data[0] * 4u, size - 1);
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  PreviewProxy proxy{.user_agent = "Mozilla/5.0 CorvanelPreview/00112233445566778899aabbccddeeff",
                     .proxy_port = 41000,
                     .target_port = 5173};

  http::request_parser<http::empty_body> request;
  if (parse_head(request, input.substr(0, split)) && request.is_header_done()) {
    auto& head = request.get().base();
    if (corvanel::desktop::admit_preview_request(proxy, head)) {
      if (head[http::field::host] != "localhost:5173") std::abort();
      if (head[http::field::user_agent] != "Mozilla/5.0 CorvanelPreview") std::abort();
    }
  }
  http::response_parser<http::empty_body> response;
  if (parse_head(response, input.substr(split)) && response.is_header_done()) {
    auto& head = response.get().base();
    corvanel::desktop::harden_preview_response(proxy, head);
    if (head.count("alt-svc") != 0) std::abort();
  }
  return 0;
}
