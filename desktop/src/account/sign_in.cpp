#include "desktop/src/account/sign_in.hpp"

#include <array>
#include <cstdint>

#include <boost/json/object.hpp>

namespace corvanel::desktop {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

bool is_white_space(char32_t c) {
  constexpr std::array<char32_t, 17> kOthers = {0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005,
                                                0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F};
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x205F || c == 0x3000) return true;
  for (char32_t other : kOthers)
    if (c == other) return true;
  return false;
}

// The character starting at `at` and its length in bytes; a byte that
// starts no valid character counts as one non-space character.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || at + length > text.size()) return {0xFFFD, 1};
  char32_t c = length == 1 ? lead : lead & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  return {c, length};
}

// Whether some character ends exactly at `end` and is white space; its start then.
std::optional<std::size_t> white_space_ending_at(std::string_view text, std::size_t end) {
  for (std::size_t length = 1; length <= 4 && length <= end; ++length) {
    auto [c, size] = decode_at(text, end - length);
    if (size == length && is_white_space(c)) return end - length;
  }
  return std::nullopt;
}

// Every byte is a tab or from space to "~".
bool plain_header_text(std::string_view value) {
  for (char c : value)
    if (c != '\t' && (c < ' ' || c > '~')) return false;
  return true;
}

// Bodies are built outside the coroutines: g++ 12 mishandles braced lists of
// string literals in a coroutine's frame.
json::value code_body(const std::string& email) { return json::object{{"email", email}, {"type", "sign-in"}}; }

json::value sign_in_body(const std::string& email, const std::string& code) {
  return json::object{{"email", email}, {"otp", code}};
}

}  // namespace

std::string trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto [c, size] = decode_at(text, begin);
    if (!is_white_space(c)) break;
    begin += size;
  }
  std::size_t end = text.size();
  while (end > begin) {
    auto start = white_space_ending_at(text, end);
    if (!start || *start < begin) break;
    end = *start;
  }
  return std::string(text.substr(begin, end - begin));
}

asio::awaitable<AccountResult<void>> send_code(Account& account, std::string email) {
  auto reply = co_await account.public_request("POST", "/api/auth/email-otp/send-verification-otp", std::nullopt,
                                               code_body(trim_white_space(email)));
  if (!reply) co_return reply.error();
  co_return AccountResult<void>();
}

asio::awaitable<AccountResult<std::string>> sign_in(Account& account, std::string email, std::string code) {
  std::string address = trim_white_space(email);
  auto reply = co_await account.public_request("POST", "/api/auth/sign-in/email-otp", std::nullopt,
                                               sign_in_body(address, trim_white_space(code)));
  if (!reply) co_return reply.error();
  std::optional<std::string> cookie;
  for (const auto& [name, value] : reply->headers) {
    if (name != "set-cookie" || !plain_header_text(value)) continue;
    cookie = parse_session_cookie(value);
    if (cookie) break;
  }
  if (!cookie) co_return no_session_error();

  auto guard = co_await account.account_lock().lock();
  auto before = co_await account.account_email();
  SavedSession session{address, std::move(*cookie)};
  if (!co_await account.store_session_entry(session)) co_return keychain_error();
  account.set_cached(std::move(session));
  if (before && *before != address) co_await account.run_session_hook();
  co_return address;
}

asio::awaitable<Result<void>> sign_out(Account& account) {
  std::optional<SavedSession> was;
  Result<void> changed;
  {
    auto guard = co_await account.account_lock().lock();
    was = co_await account.saved_session();
    account.set_cached(std::nullopt);
    changed = co_await account.account_changed();
    co_await account.forget_session_entry();
  }
  if (was) {
    // The local sign-out has happened; what the service says to it is not reported.
    (void)co_await account.public_request("POST", "/api/auth/sign-out", was->cookie, json::value(json::object()));
  }
  co_return changed;
}

asio::awaitable<AccountResult<void>> account_check(Account& account) {
  auto reply = co_await account.signed_in_request("GET", "/v1/me", std::nullopt);
  if (!reply) co_return reply.error();
  co_return AccountResult<void>();
}

asio::awaitable<std::optional<std::string>> account_state(Account& account) { co_return co_await account.account_email(); }

}  // namespace corvanel::desktop
