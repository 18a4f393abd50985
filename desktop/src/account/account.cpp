/*
 * Sends requests in layers: account_request makes the HTTP call and takes any status,
 * public_request turns statuses outside 2xx into errors, and send_with_session adds the cookie and
 * checks that the session is still the saved one. HTTP and secret-store calls block, so they run
 * through run_blocking as jobs that own what they use. lock_ is held while a signed-in reply is
 * judged; cache_mutex_ guards only loaded_ and cached_ and is not held across a co_await.
 */
#include "desktop/src/account/account.hpp"

#include <cstdlib>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/string.hpp>

#include "base/blocking.hpp"
#include "base/log.hpp"
#include "daemon/records/codec.hpp"

CORVANEL_RECORD_IO(corvanel::desktop::SavedSession);

namespace corvanel::desktop {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// The cookie value after `name=` at the name's first place, up to a space,
// comma, semicolon or other white space.
std::optional<std::string> cookie_named(std::string_view header, std::string_view name) {
  // Only the first place is tried: if no "=" follows the name there, the result is none even if
  // the name comes again later. "corvanel.session_token=abc; Path=/" gives
  // "corvanel.session_token=abc".
  std::size_t at = header.find(name);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = header.substr(at + name.size());
  if (!rest.starts_with('=')) return std::nullopt;
  rest.remove_prefix(1);
  std::size_t end = rest.find_first_of(" ,;\t\r\n\v\f");
  std::string_view value = rest.substr(0, end);
  // A cookie sent with an empty value counts as no cookie.
  if (value.empty()) return std::nullopt;
  return std::string(name) + "=" + std::string(value);
}

json::value parsed_body(const std::string& text) {
  boost::system::error_code ec;
  json::value value = json::parse(text, ec);
  // Not an error, so that the status can still be judged when, say, a 502 comes with an HTML page.
  if (ec) return nullptr;
  return value;
}

bool in_2xx(std::uint16_t status) { return status >= 200 && status <= 299; }

// The stored secret as a session; anything else reads as none.
std::optional<SavedSession> session_from(const std::string& secret) {
  auto session = records::read<SavedSession>(secret);
  if (!session) return std::nullopt;
  return std::move(*session);
}

// Bodies are built outside the coroutines: g++ 12 mishandles braced lists of
// string literals in a coroutine's frame.
json::value devices_body(const std::string& name, const std::string& key) {
  return json::object{{"name", name}, {"key", key}};
}

json::value connect_body(const std::string& key) { return json::object{{"key", key}}; }

AccountError no_such_computer() { return AccountError{"not_found", "no such computer", 404}; }

AccountError team_access_lost() { return AccountError{"team_access_lost", "team_access_lost", 403}; }

}  // namespace

std::string account_base_url() {
  const char* value = std::getenv("CORVANEL_ACCOUNT_URL");
  // An unset variable is the normal case and is not logged; only a value that is set and refused
  // is.
  if (value == nullptr) return kDefaultAccountUrl;
  if (!usable_service_url(value)) {
    base::log_line("CORVANEL_ACCOUNT_URL is neither https nor http to this machine; using " +
                   std::string(kDefaultAccountUrl));
    return kDefaultAccountUrl;
  }
  return without_trailing_slashes(value);
}

std::optional<std::string> parse_session_cookie(std::string_view header) {
  // The order matters: the plain name is also the tail of the secure one, so searching for it
  // first would match inside the secure cookie and return it under the wrong name.
  if (auto secure = cookie_named(header, "__Secure-corvanel.session_token")) return secure;
  return cookie_named(header, "corvanel.session_token");
}

Account::Account(std::string base, std::shared_ptr<SecretStore> store)
    : base_(std::move(base)), store_(std::move(store)), client_(std::make_shared<const HttpClient>()) {}

asio::awaitable<Result<void>> Account::account_changed() {
  // Without a hook this is a success, so run_session_hook has nothing to log.
  if (!changed_) co_return Result<void>();
  co_return co_await changed_();
}

// The failure ends here on purpose of the flow: a sign-out goes on to clear the stored session
// even when the hook fails.
asio::awaitable<void> Account::run_session_hook() {
  auto changed = co_await account_changed();
  if (!changed) base::log_line("could not finish disconnecting account computers: " + changed.error().message);
}

asio::awaitable<AccountResult<AccountReply>> Account::account_request(std::string method, std::string path,
                                                                     std::optional<std::string> cookie,
                                                                     std::optional<json::value> body) {
  HeaderList headers{{"content-type", "application/json"}, {"expo-origin", "corvanel://"}};
  if (cookie) headers.emplace_back("cookie", std::move(*cookie));
  std::optional<std::string> text;
  if (body) text = records::write_compact(*body);
  // The job holds what it uses: a wait given up leaves it running alone.
  std::string url = base_ + path;
  auto job = [client = client_, method, url, headers, text] { return client->perform(method, url, headers, text); };
  auto sent = co_await base::run_blocking(std::move(job));
  // Only an answer over the size limit is a bad reply; every other failure of the call is reported
  // as unreachable.
  if (!sent) co_return sent.error().message == kAnswerTooLarge ? bad_reply_error(sent.error().message) : unreachable_error();
  co_return AccountReply{sent->status, std::move(sent->headers), parsed_body(sent->body)};
}

asio::awaitable<AccountResult<AccountReply>> Account::public_request(std::string method, std::string path,
                                                                    std::optional<std::string> cookie,
                                                                    std::optional<json::value> body) {
  auto reply = co_await account_request(std::move(method), std::move(path), std::move(cookie), std::move(body));
  if (!reply) co_return reply;
  if (!in_2xx(reply->status)) co_return read_error_body(reply->status, reply->body);
  co_return reply;
}

// The request is sent without lock_, so a slow service does not hold up other users of the lock;
// it is taken only once the reply is there.
asio::awaitable<AccountResult<json::value>> Account::send_with_session(SavedSession session, std::string method,
                                                                      std::string path,
                                                                      std::optional<json::value> body) {
  auto reply = co_await account_request(std::move(method), std::move(path), session.cookie, std::move(body));
  if (!reply) co_return reply.error();
  auto guard = co_await lock_.lock();
  auto now = co_await saved_session();
  // Compares e-mail and cookie. If a 401 for the old session arrives after a new sign-in, it ends
  // here and the new session is kept. A session that can no longer be read also counts as changed.
  if (!now || *now != session) co_return session_changed_error();
  if (reply->status == 401) {
    // The cache is emptied first, so other callers see "signed out" while the hook and the store
    // are still at work. Should clearing the entry fail, this run stays signed out all the same.
    // The hook runs with lock_ held.
    set_cached(std::nullopt);
    co_await run_session_hook();
    co_await forget_session_entry();
    co_return signed_out_error();
  }
  if (!in_2xx(reply->status)) co_return read_error_body(reply->status, reply->body);
  co_return std::move(reply->body);
}

asio::awaitable<AccountResult<json::value>> Account::signed_in_request(std::string method, std::string path,
                                                                      std::optional<json::value> body) {
  auto session = co_await saved_session();
  if (!session) co_return signed_out_error();
  co_return co_await send_with_session(std::move(*session), std::move(method), std::move(path), std::move(body));
}

asio::awaitable<std::optional<SavedSession>> Account::saved_session() {
  {
    std::lock_guard lock(cache_mutex_);
    if (loaded_) co_return cached_;
  }
  auto lookup = [store = store_, user = base_] { return store->lookup(kAppId, user); };
  auto read = co_await base::run_blocking(std::move(lookup));
  std::lock_guard lock(cache_mutex_);
  // An unreachable or locked store is no answer: ask it again next time.
  if (!read) co_return std::nullopt;
  // Checked again because the cache may have been filled during the lookup. If set_cached stored a
  // new session meanwhile, the older value read here must not replace it.
  if (!loaded_) {
    loaded_ = true;
    // A missing entry and an unreadable secret are both kept as "no session", and the store is not
    // asked again in this run.
    cached_ = read->has_value() ? session_from(**read) : std::nullopt;
  }
  co_return cached_;
}

asio::awaitable<std::optional<std::string>> Account::account_email() {
  auto session = co_await saved_session();
  if (!session) co_return std::nullopt;
  co_return std::move(session->email);
}

asio::awaitable<std::optional<std::string>> Account::account_owner() {
  auto email = co_await account_email();
  if (!email) co_return std::nullopt;
  co_return base_ + "\n" + *email;
}

// Changes memory only; the stored entry is written or cleared separately. Setting loaded_ even for
// no session keeps saved_session from bringing the old one back out of the store.
void Account::set_cached(std::optional<SavedSession> session) {
  std::lock_guard lock(cache_mutex_);
  loaded_ = true;
  cached_ = std::move(session);
}

// Leaves the cache alone. The secret is written in the record form that session_from reads back.
asio::awaitable<bool> Account::store_session_entry(SavedSession session) {
  std::string secret = records::write_compact(session);
  auto job = [store = store_, user = base_, secret] { return store->store(kAppId, user, secret); };
  auto stored = co_await base::run_blocking(std::move(job));
  if (!stored) base::log_line("the keychain entry could not be written: " + stored.error().message);
  co_return stored.ok();
}

asio::awaitable<void> Account::forget_session_entry() {
  auto job = [store = store_, user = base_] { return store->clear(kAppId, user); };
  auto cleared = co_await base::run_blocking(std::move(job));
  if (!cleared) base::log_line("the keychain entry could not be cleared: " + cleared.error().message);
}

asio::awaitable<AccountResult<std::vector<Host>>> Account::account_me() {
  auto body = co_await signed_in_request("GET", "/v1/me", std::nullopt);
  if (!body) co_return body.error();
  co_return read_account_hosts(*body);
}

asio::awaitable<AccountResult<Way>> Account::account_devices(std::string id, std::string key,
                                                           std::string device_name) {
  // Both requests use this one session. If it is replaced between them, the second fails, so the
  // key is never registered for one account and the connection asked for with another.
  auto session = co_await saved_session();
  if (!session) co_return signed_out_error();
  auto registered = co_await send_with_session(*session, "POST", "/v1/devices",
                                               devices_body(device_name, key));
  if (!registered) co_return registered.error();

  auto team = split_machine_id(id);
  std::string path;
  if (team) {
    // A team id is split into its two parts: team t1 and host h1 give
    // "/v1/teams/t1/hosts/h1/connect". Any other id goes into the path unescaped, so it must first
    // pass is_id_part.
    path = "/v1/teams/" + team->team_id + "/hosts/" + team->host_id + "/connect";
  } else if (is_id_part(id)) {
    path = "/v1/hosts/" + id + "/connect";
  } else {
    co_return no_such_computer();
  }
  auto answer = co_await send_with_session(*session, "POST", path, connect_body(key));
  if (!answer) {
    AccountError error = std::move(answer).error();
    // Only the message is replaced; code and status stay. A team request refused with 403 then
    // reads "team_access_lost", while a 500 keeps its own message.
    if (team && error.status >= 401 && error.status <= 404) error.message = "team_access_lost";
    co_return error;
  }
  if (!team) co_return read_answer<Way>(*answer);

  auto scope = read_answer<TeamScope>(*answer);
  if (!scope) co_return scope.error();
  const json::object* object = answer->if_object();
  // Gives a string member, or nothing when the body is no object or the member is missing or of
  // another type. The views point into `answer`, which must stay alive and unchanged while they
  // are used.
  auto text = [&](const char* key) -> std::optional<std::string_view> {
    const json::value* member = object == nullptr ? nullptr : object->if_contains(key);
    if (member == nullptr || !member->is_string()) return std::nullopt;
    return std::string_view(member->get_string());
  };
  // The computer's id is put together again from the answer's team scope and hostId, to be
  // compared with the one asked for.
  auto named = team_computer_id(*scope, text("hostId").value_or(std::string_view()));
  if (!named) co_return named.error();
  auto connection = text("connectionId");
  auto dial_token = text("dialToken");
  // A team answer is accepted only if it is for the computer asked for, has a non-empty
  // connectionId and has a dialToken beginning with "team."; otherwise no Way is returned, even
  // though the status was 2xx.
  if (*named != id || !connection || connection->empty() || !dial_token || !dial_token->starts_with("team."))
    co_return team_access_lost();
  co_return read_answer<Way>(*answer);
}

}  // namespace corvanel::desktop
