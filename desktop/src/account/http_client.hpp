#pragma once
// The one HTTP client of the desktop (the account service, updates), on
// libcurl: 10 s to connect, 30 s for a whole exchange, only the headers
// given (in their order), no cookie jar, no redirects followed, TLS checked
// against the system's roots. Connections are kept and shared between
// requests. perform() and stream() block: call them on the blocking pool.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace corvanel::desktop {

// Account answers are small; no real one comes near this.
inline constexpr std::size_t kMostAnswer = 4 * 1024 * 1024;
inline constexpr std::string_view kAnswerTooLarge = "the answer is larger than 4 MiB";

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
  // curl's, for the log only). A body past kMostAnswer ends the transfer
  // at once with kAnswerTooLarge.
  Result<HttpReply> perform(const std::string& method, const std::string& url, const HeaderList& headers,
                            const std::optional<std::string>& body) const;

  // Each piece of a body and the length the server announced, if it did;
  // false ends the transfer.
  using PieceSink = std::function<bool(std::string_view piece, std::optional<std::uint64_t> total)>;
  // A GET whose 2xx body goes to `on_piece` as it comes, within `limit`
  // instead of 30 s; `stop` set ends it within about a second even while
  // nothing arrives. Failures carry curl's own text ("the server answered
  // 404" for an answer that is no success).
  Result<void> stream(const std::string& url, const PieceSink& on_piece, std::chrono::milliseconds limit,
                      const std::atomic<bool>& stop) const;

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

}  // namespace corvanel::desktop
