#pragma once
// The one way an app:// request is answered with a body: the status, the
// content type (also as a header: the page reads the type from the headers)
// and the headers given.

#include <webkit2/webkit2.h>

#include <string_view>
#include <utility>
#include <vector>

namespace corvanel::desktop {

using ResponseHeaders = std::vector<std::pair<const char*, const char*>>;

void respond(WebKitURISchemeRequest* request, guint status, const char* type, std::string_view body,
             const ResponseHeaders& headers = {});

}  // namespace corvanel::desktop
