// The addresses a preview accepts and the one its window may go to, and
// how the hello's reply on the control stream decides a preview.
#include <gtest/gtest.h>

#include <boost/url/parse.hpp>

#include "desktop/src/preview/link.hpp"
#include "desktop/src/preview/preview_url.hpp"

namespace corvanel::desktop {
namespace {

TEST(CheckPreviewUrl, LoopbackHttpOnlyWithPathQueryAndFragmentKept) {
  struct Case {
    std::string text;
    std::string url_or_error;
    // A port left at 0 marks a refusal, and url_or_error then holds the error text instead of an
    // address. The marker cannot clash with an accepted case, since an address naming port 0 is
    // itself refused below.
    std::uint16_t port = 0;
  };
  const std::vector<Case> cases = {
      {"http://localhost:5173/app?x=1#top", "http://127.0.0.1:5173/app?x=1#top", 5173},
      {"http://localhost/", "http://127.0.0.1/", 80},
      {"http://[::1]:8080/", "http://127.0.0.1:8080/", 8080},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080", 8080},
      {"http://LocalHost:3000/", "http://127.0.0.1:3000/", 3000},
      {"https://localhost:5173/", std::string(kNotLoopback)},
      {"http://0.0.0.0:5173/", std::string(kNotLoopback)},
      {"http://127.0.0.2:5173/", std::string(kNotLoopback)},
      {"http://example.com/", std::string(kNotLoopback)},
      {"http://user@localhost:5173/", std::string(kNotLoopback)},
      {"http://:secret@localhost:5173/", std::string(kNotLoopback)},
      {"http://localhost:0/", std::string(kNotLoopback)},
      {"http://localhost:70000/", std::string(kNotLoopback)},
      {"localhost:3000", std::string(kNotLoopback)},
      {"", std::string(kInvalidPreviewAddress)},
      {"/app", std::string(kInvalidPreviewAddress)},
      {"http://local host/", std::string(kInvalidPreviewAddress)},
      // Look-alikes of this computer are none of its addresses.
      {"http://127.0.0.1.example.com/", std::string(kNotLoopback)},
      {"http://127.0.0.1.evil:5173/", std::string(kNotLoopback)},
      {"http://0x7f000001:5173/", std::string(kNotLoopback)},
      {"http://127.1:5173/", std::string(kNotLoopback)},
      {"http://[::1].example/", std::string(kNotLoopback)},
      // Read as localhost by the check and the proxy alike.
      {"http://%6cocalhost:5173/", "http://127.0.0.1:5173/", 5173},
      {"http://localhost%2F:5173/", std::string(kNotLoopback)},
      {"http://example.com@localhost:5173/", std::string(kNotLoopback)},
  };
  for (const auto& c : cases) {
    auto checked = check_preview_url(c.text);
    if (c.port == 0) {
      ASSERT_FALSE(checked) << c.text;
      EXPECT_EQ(checked.error().message, c.url_or_error) << c.text;
      continue;
    }
    ASSERT_TRUE(checked) << c.text << ": " << checked.error().message;
    // The whole text is compared rather than its parts, so a default port or a slash slipped in by
    // the rewrite would fail too.
    EXPECT_EQ(checked->url.buffer(), c.url_or_error) << c.text;
    EXPECT_EQ(checked->port, c.port) << c.text;
  }
}

// Each false row departs from the accepted form in its host, port, scheme or user info. localhost
// and [::1] are false here although check_preview_url accepts them, because that function has
// already turned them into 127.0.0.1.
TEST(IsProxyUrl, OnlyThe127AddressAtTheProxyPortWrittenOut) {
  struct Case {
    std::string text;
    bool proxy;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:41000/app?x=1#top", true},
      {"http://127.0.0.1:41000", true},
      {"http://localhost:41000/", false},
      {"http://127.0.0.1:41001/", false},
      {"http://127.0.0.1/", false},
      {"https://127.0.0.1:41000/", false},
      {"http://user@127.0.0.1:41000/", false},
      {"http://:pw@127.0.0.1:41000/", false},
      {"http://[::1]:41000/", false},
  };
  for (const auto& c : cases) {
    // Every text must parse first, so that a false below is the verdict on a well-formed address.
    auto url = boost::urls::parse_uri(c.text);
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(is_proxy_url(*url, 41000), c.proxy) << c.text;
  }
}

TEST(PreviewHello, TheReplyToRequestOneDecidesAndOnlyAReadOnlySessionIsRefused) {
  using enum HelloReading;
  struct Case {
    std::string message;
    HelloReading reading;
  };
  // JSON that does not carry the number 1 as "re" is skipped, be it another reply, an event or an
  // array. Text that is not one whole JSON value is refused: trailing white space is accepted, a
  // trailing letter is not. A reply to request 1 needs "ok" as a true boolean and an object as
  // "data", and then only a boolean true in "readOnly" refuses it; the string "yes" does not.
  const std::vector<Case> cases = {
      {R"({"re":1,"ok":true,"data":{"version":"1"}})", Allowed},
      {R"({"re":1,"ok":true,"data":{"readOnly":false}})", Allowed},
      {"{\"re\":1,\"ok\":true,\"data\":{}} \t\r\n", Allowed},
      {R"({"re":1,"ok":true,"data":{"readOnly":true}})", Refused},
      {R"({"re":1,"ok":true,"data":{"readOnly":"yes"}})", Allowed},
      {R"({"re":1,"ok":false,"data":{}})", Refused},
      {R"({"re":1,"ok":true,"data":[]})", Refused},
      {R"({"re":1,"ok":true})", Refused},
      {R"({"re":1,"ok":"true","data":{}})", Refused},
      {R"({"re":2,"ok":true,"data":{}})", Skip},
      {R"({"re":"1","ok":true,"data":{}})", Skip},
      {R"({"event":"terms"})", Skip},
      {"[1]", Skip},
      {"not json", Refused},
      {R"({"re":1,"ok":true,"data":{}}x)", Refused},
  };
  for (const auto& c : cases) EXPECT_EQ(read_preview_hello(c.message), c.reading) << c.message;
}

}  // namespace
}  // namespace corvanel::desktop
