#pragma once
// The one HTTP client of the account service, on libcurl: 10 s to connect,
// 30 s for the whole exchange, only the headers given (in their order), no
// cookie jar, no redirects followed, TLS checked against the system's roots.
// Connections are kept and shared between requests. perform() blocks: call
// it on the blocking pool.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace corvanel::desktop {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
  std::uint16_t status = 0;
  // As they came, names in lower case, in order; a header given twice is here twice.
  HeaderList headers;
  std::string body;
};

class HttpClient {
 public:
  HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  ~HttpClient();

  // Any failure to build, send or receive in time is an error (its text is
  // curl's, for the log only).
  Result<HttpReply> perform(const std::string& method, const std::string& url, const HeaderList& headers,
                            const std::optional<std::string>& body) const;

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

}  // namespace corvanel::desktop
