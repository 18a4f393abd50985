// The relay's refusals and close reasons read into RelayError, and the texts
// people see for every error.

#include <gtest/gtest.h>

#include "net/relay_error.hpp"

namespace corvanel::net {
namespace {

using E = RelayError;
using Header = std::optional<std::string_view>;

// Pins the exact wording. Unreachable picks its sentence by step and adds the detail in
// parentheses, Elsewhere names the address, Unsure leaves its list out, and Net is shown as its
// own text.
TEST(RelayError, DisplayTexts) {
  const struct {
    RelayError error;
    const char* text;
  } cases[] = {
      {{E::HostOffline{}}, "the computer is offline"},
      {{E::Elsewhere{"wss://b.example"}}, "the computer is connected to another relay (wss://b.example)"},
      {{E::Unsure{{"wss://a", "wss://b"}}}, "the relay cannot tell where the computer is"},
      {{E::Unauthorized{}}, "the relay refused the credentials"},
      {{E::Busy{}}, "the relay is not available right now"},
      {{E::Unreachable{RelayStep::Network, "Network is unreachable"}},
       "this device is not online (Network is unreachable)"},
      {{E::Unreachable{RelayStep::Lookup, "relay.example: no answer"}},
       "cannot find the relay's address (relay.example: no answer)"},
      {{E::Unreachable{RelayStep::Connect, "no answer"}}, "cannot connect to the relay (no answer)"},
      {{E::Unreachable{RelayStep::Handshake, "HTTP 500"}}, "the relay did not complete the connection (HTTP 500)"},
      {{E::Timeout{"the client's hello"}}, "timed out waiting for the client's hello"},
      {{E::Rejected{}}, "the computer did not accept this device (or the key is wrong)"},
      {{E::Protocol{R"({"t":"Ready"})"}}, R"(unexpected message from the relay: {"t":"Ready"})"},
      {{E::Net{"relay closed the connection"}}, "relay closed the connection"},
  };
  for (const auto& c : cases) EXPECT_EQ(relay_error_text(c.error), c.text);
}

// 401 means bad credentials, and 429, 502, 503 and 504 mean busy. The other statuses here become a
// failed handshake that names the number, including 500 and 501, so 5xx is not busy as a whole.
// Even 200 is a failure, since a WebSocket upgrade is answered with 101.
TEST(RelayError, RefusalByStatus) {
  const struct {
    unsigned status;
    RelayError error;
  } cases[] = {
      {401, {E::Unauthorized{}}},
      {429, {E::Busy{}}},
      {502, {E::Busy{}}},
      {503, {E::Busy{}}},
      {504, {E::Busy{}}},
      {200, {E::Unreachable{RelayStep::Handshake, "HTTP 200"}}},
      {301, {E::Unreachable{RelayStep::Handshake, "HTTP 301"}}},
      {400, {E::Unreachable{RelayStep::Handshake, "HTTP 400"}}},
      {403, {E::Unreachable{RelayStep::Handshake, "HTTP 403"}}},
      {500, {E::Unreachable{RelayStep::Handshake, "HTTP 500"}}},
      {501, {E::Unreachable{RelayStep::Handshake, "HTTP 501"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // The headers only matter for 404.
    EXPECT_EQ(relay_refusal(c.status, "wss://b.example", "wss://c"), c.error);
  }
  // The same result without headers, carried through to the text people see.
  EXPECT_EQ(relay_error_text(relay_refusal(500, std::nullopt, std::nullopt)),
            "the relay did not complete the connection (HTTP 500)");
}

// On a 404 the first header decides: absent means offline, an address means elsewhere, and present
// but empty means the relay is unsure, with the second header listing the candidates. Without the
// first header the list is ignored, as the first row shows.
TEST(RelayError, NotFoundByHeaders) {
  const struct {
    const char* name;
    // Optional, because an absent header and an empty one lead to different errors.
    Header relay;
    Header relays;
    RelayError error;
  } cases[] = {
      {"no relay header", std::nullopt, "wss://a", {E::HostOffline{}}},
      {"an address", "wss://b.example", std::nullopt, {E::Elsewhere{"wss://b.example"}}},
      {"trailing slashes go", "wss://b.example//", std::nullopt, {E::Elsewhere{"wss://b.example"}}},
      {"a byte above 0x7E counts as absent", "wss://b\x80.example", std::nullopt, {E::HostOffline{}}},
      {"a control byte counts as absent", "wss://b\n", std::nullopt, {E::HostOffline{}}},
      {"a tab is allowed", "wss://b\t", std::nullopt, {E::Elsewhere{"wss://b\t"}}},
      {"empty, list trimmed and emptied pieces dropped", "", " a , ,b ", {E::Unsure{{"a", "b"}}}},
      {"empty, tabs are white space", "", "\ta\t,b", {E::Unsure{{"a", "b"}}}},
      {"empty, order kept", "", "wss://z,wss://a", {E::Unsure{{"wss://z", "wss://a"}}}},
      {"empty, no list", "", std::nullopt, {E::Unsure{}}},
      {"empty, only commas", "", ",, ,", {E::Unsure{}}},
      {"empty, list that does not count", "", "a,\x7F", {E::Unsure{}}},
  };
  // For " a , ,b " the split gives " a ", " " and "b "; trimming leaves "a", nothing and "b", and
  // the empty piece is dropped. A forbidden byte discards the whole list: "a,\x7F" does not keep
  // "a".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(relay_refusal(404, c.relay, c.relays), c.error);
  }
}

// Reasons are matched exactly. A trailing space or a capital H already makes the reason unknown,
// and unknown reasons share one general text that does not repeat what the relay sent.
TEST(RelayError, CloseReasonsOnAFreshLink) {
  EXPECT_EQ(relay_close_error("host unreachable"), RelayError{E::HostOffline{}});
  EXPECT_EQ(relay_error_text(relay_close_error("host did not answer")),
            "timed out waiting for the computer to pick up");
  // "replaced" gets no meaning of its own here, although the standing connection of a host reports
  // it separately.
  for (const char* other : {"", "host unreachable ", "Host unreachable", "replaced"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(relay_close_error(other), RelayError{E::Net{"relay closed the connection"}});
  }
}

// Both kinds of failure end up as Net, whose text is shown unchanged. The "noise: " prefix appears
// on the framework failure, while the other two carry their plain sentence.
TEST(RelayErrors, NetAndNoiseTexts) {
  EXPECT_EQ(relay_error_text(relay_net_error("Broken pipe")), "Broken pipe");
  const struct {
    noise::Error error;
    const char* text;
  } cases[] = {
      {noise::Error::framework(noise::Failure::Decrypt), "noise: decrypt error"},
      {noise::Error::too_large(), "plaintext larger than MAX_PLAINTEXT"},
      {noise::Error::no_remote_static(), "the peer sent no static key"},
  };
  for (const auto& c : cases) EXPECT_EQ(relay_noise_error(c.error), (RelayError{RelayError::Net{c.text}}));
}

// A Net text such as "Broken pipe" does not say what was being done, so the step goes in front
// with a colon.
TEST(RelayError, StepContextNamesTheStepOfNetFailuresOnly) {
  EXPECT_EQ(relay_error_text(relay_step_context(RelayError{E::Net{"Broken pipe"}}, "sending the handshake")),
            "sending the handshake: Broken pipe");
  // These kinds come back equal to what went in, even though a step is passed: a timeout already
  // names what was awaited, and Unreachable holds its own step.
  for (const RelayError& unchanged :
       {RelayError{E::Timeout{"the computer's answer"}}, RelayError{E::Rejected{}}, RelayError{E::HostOffline{}},
        RelayError{E::Unreachable{RelayStep::Connect, "no answer"}}}) {
    EXPECT_EQ(relay_step_context(unchanged, "waiting for the relay to pair us"), unchanged);
  }
}

}  // namespace
}  // namespace corvanel::net
