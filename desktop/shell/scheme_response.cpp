/*
 * Copies a body into an in-memory stream, sets the status, type and headers on a response around
 * it, and finishes the scheme request with that.
 */
#include "desktop/shell/scheme_response.hpp"

#include <libsoup/soup.h>

namespace corvanel::desktop {

void respond(WebKitURISchemeRequest* request, guint status, const char* type, std::string_view body,
             const ResponseHeaders& headers) {
  // g_bytes_new copies, so the caller's view may end when this returns, even if WebKit reads the
  // stream later.
  g_autoptr(GBytes) bytes = g_bytes_new(body.data(), body.size());
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, gint64(body.size()));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, type);
  // The response takes the headers over.
  SoupMessageHeaders* fields = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(fields, "Content-Type", type);
  // Appended, not replaced: a Content-Type among these would become a second one.
  for (const auto& [name, value] : headers) soup_message_headers_append(fields, name, value);
  webkit_uri_scheme_response_set_http_headers(response, fields);
  webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace corvanel::desktop
