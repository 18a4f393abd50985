/*
 * Runs blocking libcurl transfers, each on an easy handle of its own, while connections, DNS
 * answers and TLS sessions are kept in a share handle that belongs to the client. perform()
 * gathers headers and body in a Collected through on_header and on_body; stream() hands each piece
 * of the body to the caller's sink through on_piece. A callback that ends a transfer leaves its
 * reason in the struct it was given, because curl itself reports just a write error. That is why
 * both methods look at the struct before curl's code.
 */
#include "desktop/src/account/http_client.hpp"

#include <curl/curl.h>

#include <array>
#include <mutex>

namespace corvanel::desktop {

namespace {

constexpr long kConnectLimitMs = 10'000;
constexpr long kWholeLimitMs = 30'000;

struct GlobalInit {
  GlobalInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

struct Collected {
  HttpReply reply;
  bool over = false;  // the body passed kMostAnswer
};

// Small answers stay small; one that grows past a first piece takes room
// for the most once, so the memory an answer holds stays near the cap.
constexpr std::size_t kFirstRoom = 64 * 1024;

// Gives curl back the number of bytes taken; CURL_WRITEFUNC_ERROR ends the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* collected = static_cast<Collected*>(user);
  std::string& body = collected->reply.body;
  const std::size_t n = size * count;
  // Compared by subtraction, which cannot wrap because the body never grows past kMostAnswer. With
  // 4,194,300 bytes held, a piece of 4 still fits and one of 5 ends the transfer.
  if (n > kMostAnswer - body.size()) {
    collected->over = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (body.size() + n > body.capacity()) body.reserve(body.empty() && n <= kFirstRoom ? kFirstRoom : kMostAnswer);
  body.append(data, n);
  return n;
}

// ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Also takes off the line end that curl leaves on a header line; a value of nothing but blanks
// becomes empty.
std::string trimmed(std::string_view text) {
  std::size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  std::size_t end = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(begin, end - begin + 1));
}

// Called once per header line; a status line starts the headers afresh, so
// an interim answer (100 Continue) leaves nothing behind.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& headers = static_cast<Collected*>(user)->reply.headers;
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    headers.clear();
  } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
    headers.emplace_back(lower(std::string(line.substr(0, colon))), trimmed(line.substr(colon + 1)));
  }
  // Any other count would make curl fail the transfer, so a line passed over is reported as taken
  // too.
  return size * count;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

// The connection cache shared by every request, under curl's own locking
// protocol: one mutex per kind of shared data.
struct HttpClient::Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  // The access kind is ignored: shared and single access both take the mutex exclusively.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<Shared*>(user)->locks[data].unlock(); }
};

HttpClient::HttpClient() : shared_(std::make_unique<Shared>()) {
  // curl's global set-up has to come before its other calls. The static runs it once per process,
  // even when clients are made on several threads.
  static GlobalInit init;
  shared_->share = curl_share_init();
  // Without a share handle the client still works; prepare() leaves the option out and nothing is
  // kept between requests.
  if (shared_->share == nullptr) return;
  curl_share_setopt(shared_->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
  curl_share_setopt(shared_->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
  // curl keeps this bare pointer. It stays good because Shared lives on the heap and the client
  // can be neither copied nor moved.
  curl_share_setopt(shared_->share, CURLSHOPT_USERDATA, shared_.get());
  curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

HttpClient::~HttpClient() {
  // Cleaning up calls the lock functions, so it must happen while Shared still exists. No request
  // may be running on this client by then.
  if (shared_->share != nullptr) curl_share_cleanup(shared_->share);
}

namespace {

void prepare(CURL* e, const std::string& url, long limit_ms, CURLSH* share) {
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps curl from using signals for its timeouts, which would be unsafe in a program with
  // several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, kConnectLimitMs);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, limit_ms);
  // A redirect comes back as it is: perform() returns the 3xx reply, and stream() fails on its
  // status.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  if (share != nullptr) curl_easy_setopt(e, CURLOPT_SHARE, share);
}

}  // namespace

Result<HttpReply> HttpClient::perform(const std::string& method, const std::string& url, const HeaderList& headers,
                                      const std::optional<std::string>& body) const {
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return fail("the request could not be made");
  CURL* e = easy.get();
  std::unique_ptr<curl_slist, ListDeleter> list;
  auto add = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown != nullptr) {
      // The grown list normally has the same head as the old one, so the pointer is released
      // first; reset() alone would free the list just extended. When the append fails, the old
      // list is untouched and still owned.
      list.release();
      list.reset(grown);
    }
    return grown != nullptr;
  };
  for (const auto& [name, value] : headers)
    if (!add(name + ": " + value)) return fail("the request could not be made");
  // curl would otherwise hold a larger body back for a 100 Continue.
  if (!add("Expect:")) return fail("the request could not be made");

  Collected collected;
  prepare(e, url, kWholeLimitMs, shared_->share);
  // curl does not copy the list, so it has to live until the transfer is over.
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &collected);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &collected);
  if (body) {
    // The size is given so that a body with zero bytes in it is sent whole. The data is not copied
    // and must outlive the transfer.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body->data());
  }
  // Setting a body turns the request into a POST, so the method is named whenever there is one,
  // even for GET. Without a body, GET is curl's default.
  if (method != "GET" || body) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());

  CURLcode code = curl_easy_perform(e);
  if (collected.over) return fail(std::string(kAnswerTooLarge));
  if (code != CURLE_OK) return fail(curl_easy_strerror(code));
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  collected.reply.status = static_cast<std::uint16_t>(status);
  return std::move(collected.reply);
}

namespace {

struct Streamed {
  CURL* easy;
  const HttpClient::PieceSink& on_piece;
  const std::atomic<bool>& stop;
  std::optional<long> refused;  // the status of an answer that is no success
};

std::size_t on_piece(char* data, std::size_t size, std::size_t count, void* user) {
  auto* streamed = static_cast<Streamed*>(user);
  long status = 0;
  curl_easy_getinfo(streamed->easy, CURLINFO_RESPONSE_CODE, &status);
  // The status is known by the first piece, since headers come before the body. The body of a
  // refusal, such as a 404 page, never reaches the sink.
  if (status < 200 || status > 299) {
    streamed->refused = status;
    return CURL_WRITEFUNC_ERROR;
  }
  // Stays -1 when the server announced no length, and the sink then gets no total.
  curl_off_t length = -1;
  curl_easy_getinfo(streamed->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  std::optional<std::uint64_t> total;
  if (length >= 0) total = static_cast<std::uint64_t>(length);
  if (!streamed->on_piece(std::string_view(data, size * count), total)) return CURL_WRITEFUNC_ERROR;
  return size * count;
}

// A result other than 0 aborts the transfer. curl calls this while the connection is idle too,
// which is how a stop is noticed when no piece arrives.
int on_transfer(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Streamed*>(user)->stop.load() ? 1 : 0;
}

}  // namespace

Result<void> HttpClient::stream(const std::string& url, const PieceSink& pieces, std::chrono::milliseconds limit,
                                const std::atomic<bool>& stop) const {
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return fail("the request could not be made");
  CURL* e = easy.get();
  Streamed streamed{e, pieces, stop, std::nullopt};
  std::array<char, CURL_ERROR_SIZE> error{};
  // curl reads a limit of 0 as no limit at all.
  prepare(e, url, static_cast<long>(limit.count()), shared_->share);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error.data());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_piece);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &streamed);
  // Progress reports are off by default, and on_transfer would never be called.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_transfer);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &streamed);
  CURLcode code = curl_easy_perform(e);
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  if (streamed.refused) return fail("the server answered " + std::to_string(*streamed.refused));
  if (code != CURLE_OK) return fail(error[0] != '\0' ? std::string(error.data()) : curl_easy_strerror(code));
  // An answer with no body at all.
  if (status < 200 || status > 299) return fail("the server answered " + std::to_string(status));
  return {};
}

}  // namespace corvanel::desktop
