// Messages of the standing relay connection read into what the loop acts on.

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "net/relay_message.hpp"

namespace corvanel::net {
namespace {

// One line per message, so a table can say what each text must give.
std::string described(const RelayMessage& message) {
  struct {
    std::string operator()(const RelayMessage::Relays& m) const {
      std::string line = "relays";
      for (const auto& place : m.places) line += " " + place;
      return line;
    }
    std::string operator()(const RelayMessage::Incoming& m) const { return "incoming " + m.conn; }
    std::string operator()(const RelayMessage::ForResults& m) const {
      return "results " + boost::json::serialize(m.value);
    }
    std::string operator()(const RelayMessage::Ignored& m) const { return "ignored: " + m.why; }
    std::string operator()(const RelayMessage::Closed& m) const {
      return m.replaced ? "closed replaced" : "closed lost";
    }
  } describe;
  return std::visit(describe, message.kind);
}

TEST(RelayMessage, Texts) {
  const struct {
    std::string text;
    std::string gives;
  } cases[] = {
      {R"({"t":"relays","relays":["wss://a","wss://b"]})", "relays wss://a wss://b"},
      {R"({"t":"relays","relays":[1,"wss://a",null,["wss://x"],"wss://b"]})", "relays wss://a wss://b"},
      {R"({"t":"relays"})", "relays"},
      {R"({"t":"relays","relays":"wss://a"})", "relays"},
      {R"({"t":"incoming","conn":"c7"})", "incoming c7"},
      {R"({"t":"incoming","conn":"Az09._~-"})", "incoming Az09._~-"},
      {R"({"t":"incoming","conn":7})", "ignored: ignored a dial without a connection id"},
      {R"({"t":"incoming"})", "ignored: ignored a dial without a connection id"},
      {R"({"t":"incoming","conn":""})", "ignored: ignored a dial with an unusable connection id"},
      {R"({"t":"incoming","conn":"a/b"})", "ignored: ignored a dial with an unusable connection id"},
      {R"({"t":"incoming","conn":"a&host=x"})", "ignored: ignored a dial with an unusable connection id"},
      {R"({"t":"incoming","conn":"a b"})", "ignored: ignored a dial with an unusable connection id"},
      {R"({"t":"incoming","conn":"\u00e9"})", "ignored: ignored a dial with an unusable connection id"},
      {R"({"t":"push","id":3,"ok":true})", R"(results {"t":"push","id":3,"ok":true})"},
      {R"({"t":"Incoming","conn":"c7"})", R"(results {"t":"Incoming","conn":"c7"})"},
      {R"({"t":1})", R"(results {"t":1})"},
      {R"({"id":1})", R"(results {"id":1})"},
      {R"(["t","incoming"])", R"(results ["t","incoming"])"},
      {"42", "results 42"},
      {"not json", "results null"},
      {"", "results null"},
      {R"({"t":"incoming","conn":"c7")", "results null"},
      {"{\"t\":\"push\",\"x\":\"\xff\"}", "results null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(described(read_relay_text(c.text)), c.gives);
  }
}

TEST(RelayMessage, ConnIdLength) {
  EXPECT_EQ(described(read_relay_text(R"({"t":"incoming","conn":")" + std::string(128, 'x') + "\"}")),
            "incoming " + std::string(128, 'x'));
  EXPECT_EQ(described(read_relay_text(R"({"t":"incoming","conn":")" + std::string(129, 'x') + "\"}")),
            "ignored: ignored a dial with an unusable connection id");
}

TEST(RelayMessage, SizeBound) {
  // A JSON string that fills the text to exactly the bound is read; one byte more is not.
  const std::string head = R"({"t":"push","pad":")";
  const std::string fits = head + std::string(kRelayMessageLimit - head.size() - 2, 'x') + "\"}";
  ASSERT_EQ(fits.size(), kRelayMessageLimit);
  EXPECT_TRUE(std::holds_alternative<RelayMessage::ForResults>(read_relay_text(fits).kind));
  const std::string over = head + std::string(kRelayMessageLimit - head.size() - 1, 'x') + "\"}";
  EXPECT_EQ(described(read_relay_text(over)), "ignored: ignored a relay message larger than 1 MiB");
}

TEST(RelayMessage, CloseReasons) {
  const struct {
    const char* reason;
    const char* gives;
  } cases[] = {
      {"replaced", "closed replaced"},
      {"replaced by a newer connection", "closed replaced"},
      {"", "closed lost"},
      {"Replaced", "closed lost"},
      {" replaced", "closed lost"},
      {"going away", "closed lost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(described(read_relay_close(c.reason)), c.gives);
  }
}

}  // namespace
}  // namespace corvanel::net
