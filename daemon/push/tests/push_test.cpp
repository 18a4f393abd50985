// Push registrations and notifications: the validation of registrations
// with the phone's texts, the composition of every language, kind and
// detail level, and the state on a temporary home: push.json, suppression
// of online phones, pruning against devices.json and the relay's answers.
#include "daemon/push/push.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/parse.hpp>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "core/hex.hpp"
#include "daemon/host/devices.hpp"
#include "base/files.hpp"
#include "daemon/host/tests/home_fixture.hpp"
#include "net/tests/run_async.hpp"

namespace corvanel::daemon {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using testing::TempHome;

// Fills the whole key with one byte, so devices 1, 2, 3 and 9 in the tests have keys that are
// distinct and easy to tell apart.
Key key_of(std::uint8_t fill) {
  Key key{};
  key.fill(fill);
  return key;
}

// Registrations and device entries hold the key as hex text, while push_register and
// apply_registration take the raw key. Expectations therefore go through this helper: device 1 is
// stored as "0101…".
std::string hex_of(std::uint8_t fill) { return hex::encode(key_of(fill)); }

// Sits exactly on the lower length limit for an address, since 15 characters are refused, so a
// stricter minimum would fail most tests here at once.
const std::string kToken = "fcm:abcdefghijkl";  // 16 characters
// A well-formed subscription is 64 hex digits. The registration cases below show that 63 digits,
// or 64 of the letter g, are refused.
const std::string kSubscription(64, 'a');

// Leaves detail off and the language and subscription empty. Tests that need one of those set it
// on the returned request.
PushRequest request_for(std::string token, std::string os = "ios") {
  return PushRequest{.token = std::move(token), .os = std::move(os)};
}

// The order of the checks can be seen only from requests with two faults: whichever text comes
// back names the check that ran first. A bad subscription beats a bad system, and a bad system
// beats a bad address.
TEST(PushRegistration, ChecksSubscriptionThenSystemThenAddress) {
  struct Case {
    const char* what;
    PushRequest request;
    const char* error;  // empty: accepted
  };
  // The slash and space cases are 17 characters long and so within the length limits, which leaves
  // the sign itself as the only reason to refuse them. The case with every allowed sign is 8 signs
  // written twice, exactly the minimum of 16. The final unregister case comes from a device that
  // has no registration, so removing nothing counts as success.
  const Case cases[] = {
      {"android", request_for(kToken, "android"), ""},
      {"ios", request_for(kToken, "ios"), ""},
      {"mixed-case system", request_for(kToken, "iOS"), "notifications are for iOS and Android"},
      {"other system", request_for(kToken, "web"), "notifications are for iOS and Android"},
      {"15 characters", request_for(std::string(15, 'a')), "that is not an address notifications can be sent to"},
      {"exactly 16", request_for(std::string(16, 'a')), ""},
      {"exactly 512", request_for(std::string(512, 'a')), ""},
      {"513", request_for(std::string(513, 'a')), "that is not an address notifications can be sent to"},
      {"a slash", request_for("abcdefgh/ijklmnop"), "that is not an address notifications can be sent to"},
      {"a space", request_for("abcdefgh ijklmnop"), "that is not an address notifications can be sent to"},
      {"every allowed sign", request_for("aZ09:._-aZ09:._-"), ""},
      {"upper-case subscription", PushRequest{.token = kToken, .os = "ios", .subscription = std::string(64, 'F')}, ""},
      {"63-digit subscription", PushRequest{.token = kToken, .os = "ios", .subscription = std::string(63, 'a')},
       "invalid push registration"},
      {"non-hex subscription", PushRequest{.token = kToken, .os = "ios", .subscription = std::string(64, 'g')},
       "invalid push registration"},
      // The subscription is checked before anything else, even to unregister.
      {"unregister, bad subscription", PushRequest{.subscription = "x"}, "invalid push registration"},
      {"bad subscription, bad system", PushRequest{.token = kToken, .os = "web", .subscription = "x"},
       "invalid push registration"},
      {"bad system, bad address", request_for("short", "web"), "notifications are for iOS and Android"},
      // Unregistering checks neither system nor address.
      {"unregister", PushRequest{.os = "web"}, ""},
  };
  for (const Case& c : cases) {
    // The list starts with an entry of an unrelated device and address, so a refused request that
    // cleared or reordered anything would show in the comparison with the copy.
    std::vector<Reg> regs = {Reg{.device = hex_of(9), .token = "other-phone-token", .os = "ios"}};
    const std::vector<Reg> before = regs;
    auto result = apply_registration(regs, key_of(1), c.request);
    if (std::string(c.error).empty()) {
      // The streamed part is evaluated only when the expectation fails, so error() is not read
      // from a successful result.
      EXPECT_TRUE(result.ok()) << c.what << ": " << result.error().message;
    } else {
      EXPECT_FALSE(result.ok()) << c.what;
      // EXPECT_FALSE lets the test go on after a failure, so the error is read only when there is
      // one.
      if (!result.ok()) {
        EXPECT_EQ(result.error().message, c.error) << c.what;
      }
      // Refusal has to leave the list whole: validation must come before the first removal, or a
      // bad request would cost a phone its working registration.
      EXPECT_EQ(regs, before) << c.what;
    }
  }
}

// Registering replaces on two keys. An entry goes when it has the same device and the same
// subscription, here none, and also when another device arrives with its address. Without the
// second rule one phone that was paired again under a new key would be told everything twice.
TEST(PushRegistration, OneRegistrationPerDeviceAndPerAddress) {
  std::vector<Reg> regs;
  ASSERT_TRUE(apply_registration(regs, key_of(1), request_for("first-token-0001")));
  // Same device, new address: the entry is replaced rather than added, so the list still has one
  // element afterwards.
  ASSERT_TRUE(apply_registration(regs, key_of(1), request_for("second-token-002")));
  ASSERT_EQ(regs.size(), 1u);
  EXPECT_EQ(regs[0].token, "second-token-002");
  // Another device with the same address takes it over.
  ASSERT_TRUE(apply_registration(regs, key_of(2), request_for("second-token-002", "android")));
  // One entry is left and it belongs to device 2. Had device 1 kept the address, both entries
  // would point at the same phone.
  ASSERT_EQ(regs.size(), 1u);
  EXPECT_EQ(regs[0].device, hex_of(2));
  EXPECT_EQ(regs[0].os, "android");
}

// The language is filtered rather than refused, so an odd value never makes a registration fail.
TEST(PushRegistration, LanguageKeepsTwelveLettersDigitsAndDashes) {
  std::vector<Reg> regs;
  PushRequest request = request_for(kToken);
  // Dropping "_", ";", the space, "=" and the non-ASCII "ä" leaves "zhTWx-Hant-long-tail", of
  // which the first 12 characters are "zhTWx-Hant-l". Filtering has to come before cutting: the
  // first 12 raw characters would leave only "zhTWx-H".
  request.lang = "zh_TW; x=ä-Hant-long-tail";
  request.detail = true;
  ASSERT_TRUE(apply_registration(regs, key_of(1), request));
  EXPECT_EQ(regs[0].lang, "zhTWx-Hant-l");
  EXPECT_TRUE(regs[0].detail);
}

// An empty token means removal, and its reach depends on the subscription in the request. Without
// one, every entry of the device goes; with one, other subscriptions of the same device stay.
TEST(PushRegistration, AnEmptyAddressUnregisters) {
  // Device 1 has an unscoped entry and two scoped ones, and device 2 has one of its own. Each call
  // builds a fresh list, because the test changes it.
  auto three = [] {
    return std::vector<Reg>{
        Reg{.subscription = "", .device = hex_of(1), .token = "t1", .os = "ios"},
        Reg{.subscription = kSubscription, .device = hex_of(1), .token = "t2", .os = "ios"},
        Reg{.subscription = std::string(64, 'b'), .device = hex_of(1), .token = "t3", .os = "ios"},
        Reg{.subscription = "", .device = hex_of(2), .token = "t4", .os = "ios"},
    };
  };
  // Joins the tokens in list order, so one comparison checks both which entries survived and that
  // their order was kept.
  auto tokens = [](const std::vector<Reg>& regs) {
    std::string out;
    for (const Reg& reg : regs) out += reg.token + " ";
    return out;
  };
  std::vector<Reg> regs = three();
  ASSERT_TRUE(apply_registration(regs, key_of(1), PushRequest{}));
  // All three entries of device 1 are gone, scoped or not, and the one of device 2 is untouched.
  EXPECT_EQ(tokens(regs), "t4 ");
  // With a subscription: that one and the device's unscoped one.
  regs = three();
  ASSERT_TRUE(apply_registration(regs, key_of(1), PushRequest{.subscription = kSubscription}));
  // t2 matches the subscription and t1 is the unscoped entry that goes with it. t3 belongs to
  // another subscription and t4 to another device, so both stay.
  EXPECT_EQ(tokens(regs), "t3 t4 ");
}

// Golden table: every language by every kind, without and with detail.
// Without detail the agent is empty (the language's word for a terminal)
// and the computer "studio"; with detail the terminal "build" on "studio"
// says "all set".
struct Golden {
  // The language as it stands in the registration. The empty string selects the English texts.
  const char* lang;
  // One of the words event_of_kind understands; "reply" is the one that sets no flag.
  const char* kind;
  bool detail;
  const char* title;
  const char* body;
};
// In several languages the error title puts the name after the phrase ("Error en …", "Fehler bei
// …") while the other kinds put it first. The name therefore has to be placed by each text and
// cannot simply be prepended. With detail the body is the agent's message, so it is the same in
// every language.
const Golden kGolden[] = {
    {"", "approval", false, "A terminal wants your OK to go on", "On studio · tap to allow or deny"},
    {"", "approval", true, "studio · build wants your OK to go on", "all set"},
    {"", "question", false, "A terminal is waiting for your answer", "On studio · tap to answer"},
    {"", "question", true, "studio · build is waiting for your answer", "all set"},
    {"", "reply", false, "A terminal has replied", "On studio · tap to read it"},
    {"", "reply", true, "studio · build has replied", "all set"},
    {"", "stopped", false, "A terminal stopped before it was done", "On studio · tap to go on"},
    {"", "stopped", true, "studio · build stopped before it was done", "all set"},
    {"", "error", false, "A terminal encountered an error", "On studio · tap to go on"},
    {"", "error", true, "studio · build encountered an error", "all set"},
    {"ru", "approval", false, "Терминал: нужно ваше разрешение", "На studio · нажмите, чтобы разрешить или запретить"},
    {"ru", "approval", true, "studio · build: нужно ваше разрешение", "all set"},
    {"ru", "question", false, "Терминал: ждёт вашего ответа", "На studio · нажмите, чтобы ответить"},
    {"ru", "question", true, "studio · build: ждёт вашего ответа", "all set"},
    {"ru", "reply", false, "Терминал: ответ готов", "На studio · нажмите, чтобы прочитать"},
    {"ru", "reply", true, "studio · build: ответ готов", "all set"},
    {"ru", "stopped", false, "Терминал: работа прервалась", "На studio · нажмите, чтобы продолжить"},
    {"ru", "stopped", true, "studio · build: работа прервалась", "all set"},
    {"ru", "error", false, "Ошибка в Терминал", "На studio · нажмите, чтобы продолжить"},
    {"ru", "error", true, "Ошибка в studio · build", "all set"},
    {"ja", "approval", false, "ターミナル が操作の許可を求めています", "studio で・タップして許可か拒否"},
    {"ja", "approval", true, "studio · build が操作の許可を求めています", "all set"},
    {"ja", "question", false, "ターミナル が返事を待っています", "studio で・タップして答える"},
    {"ja", "question", true, "studio · build が返事を待っています", "all set"},
    {"ja", "reply", false, "ターミナル が返信しました", "studio で・タップして読む"},
    {"ja", "reply", true, "studio · build が返信しました", "all set"},
    {"ja", "stopped", false, "ターミナル が途中で止まりました", "studio で・タップして続ける"},
    {"ja", "stopped", true, "studio · build が途中で止まりました", "all set"},
    {"ja", "error", false, "ターミナル でエラーが発生しました", "studio で・タップして続ける"},
    {"ja", "error", true, "studio · build でエラーが発生しました", "all set"},
    {"ko", "approval", false, "터미널: 작업 승인이 필요합니다", "studio에서 · 눌러서 허용 또는 거부"},
    {"ko", "approval", true, "studio · build: 작업 승인이 필요합니다", "all set"},
    {"ko", "question", false, "터미널: 답을 기다립니다", "studio에서 · 눌러서 답하기"},
    {"ko", "question", true, "studio · build: 답을 기다립니다", "all set"},
    {"ko", "reply", false, "터미널: 답변을 마쳤습니다", "studio에서 · 눌러서 보기"},
    {"ko", "reply", true, "studio · build: 답변을 마쳤습니다", "all set"},
    {"ko", "stopped", false, "터미널: 도중에 멈췄습니다", "studio에서 · 눌러서 이어가기"},
    {"ko", "stopped", true, "studio · build: 도중에 멈췄습니다", "all set"},
    {"ko", "error", false, "터미널에서 오류 발생", "studio에서 · 눌러서 이어가기"},
    {"ko", "error", true, "studio · build에서 오류 발생", "all set"},
    {"es", "approval", false, "Un terminal pide permiso para seguir", "En studio · toca para permitir o denegar"},
    {"es", "approval", true, "studio · build pide permiso para seguir", "all set"},
    {"es", "question", false, "Un terminal espera tu respuesta", "En studio · toca para responder"},
    {"es", "question", true, "studio · build espera tu respuesta", "all set"},
    {"es", "reply", false, "Un terminal ha respondido", "En studio · toca para leerlo"},
    {"es", "reply", true, "studio · build ha respondido", "all set"},
    {"es", "stopped", false, "Un terminal se ha detenido a medias", "En studio · toca para continuar"},
    {"es", "stopped", true, "studio · build se ha detenido a medias", "all set"},
    {"es", "error", false, "Error en Un terminal", "En studio · toca para continuar"},
    {"es", "error", true, "Error en studio · build", "all set"},
    {"fr", "approval", false, "Un terminal demande votre accord pour continuer", "Sur studio · touchez pour autoriser ou refuser"},
    {"fr", "approval", true, "studio · build demande votre accord pour continuer", "all set"},
    {"fr", "question", false, "Un terminal attend votre réponse", "Sur studio · touchez pour répondre"},
    {"fr", "question", true, "studio · build attend votre réponse", "all set"},
    {"fr", "reply", false, "Un terminal a répondu", "Sur studio · touchez pour lire"},
    {"fr", "reply", true, "studio · build a répondu", "all set"},
    {"fr", "stopped", false, "Un terminal s’est arrêté en cours de route", "Sur studio · touchez pour reprendre"},
    {"fr", "stopped", true, "studio · build s’est arrêté en cours de route", "all set"},
    {"fr", "error", false, "Erreur dans Un terminal", "Sur studio · touchez pour reprendre"},
    {"fr", "error", true, "Erreur dans studio · build", "all set"},
    {"de", "approval", false, "Ein Terminal braucht deine Freigabe", "Auf studio · zum Erlauben oder Ablehnen tippen"},
    {"de", "approval", true, "studio · build braucht deine Freigabe", "all set"},
    {"de", "question", false, "Ein Terminal wartet auf deine Antwort", "Auf studio · zum Antworten tippen"},
    {"de", "question", true, "studio · build wartet auf deine Antwort", "all set"},
    {"de", "reply", false, "Ein Terminal hat geantwortet", "Auf studio · zum Lesen tippen"},
    {"de", "reply", true, "studio · build hat geantwortet", "all set"},
    {"de", "stopped", false, "Ein Terminal hat mittendrin aufgehört", "Auf studio · zum Fortsetzen tippen"},
    {"de", "stopped", true, "studio · build hat mittendrin aufgehört", "all set"},
    {"de", "error", false, "Fehler bei Ein Terminal", "Auf studio · zum Fortsetzen tippen"},
    {"de", "error", true, "Fehler bei studio · build", "all set"},
    {"zh-CN", "approval", false, "终端 要你批准一个操作", "studio 上，点开查看后批准或拒绝"},
    {"zh-CN", "approval", true, "studio · build 要你批准一个操作", "all set"},
    {"zh-CN", "question", false, "终端 在等你回答", "studio 上，点开回答"},
    {"zh-CN", "question", true, "studio · build 在等你回答", "all set"},
    {"zh-CN", "reply", false, "终端 回复完了", "studio 上，点开看回复"},
    {"zh-CN", "reply", true, "studio · build 回复完了", "all set"},
    {"zh-CN", "stopped", false, "终端 中途停下了", "studio 上，点开可以继续"},
    {"zh-CN", "stopped", true, "studio · build 中途停下了", "all set"},
    {"zh-CN", "error", false, "终端 出错了", "studio 上，点开可以继续"},
    {"zh-CN", "error", true, "studio · build 出错了", "all set"},
    {"zh-TW", "approval", false, "終端機 要你核准一個操作", "studio 上，點開查看後核准或拒絕"},
    {"zh-TW", "approval", true, "studio · build 要你核准一個操作", "all set"},
    {"zh-TW", "question", false, "終端機 在等你回答", "studio 上，點開回答"},
    {"zh-TW", "question", true, "studio · build 在等你回答", "all set"},
    {"zh-TW", "reply", false, "終端機 回覆完了", "studio 上，點開看回覆"},
    {"zh-TW", "reply", true, "studio · build 回覆完了", "all set"},
    {"zh-TW", "stopped", false, "終端機 中途停下了", "studio 上，點開可以繼續"},
    {"zh-TW", "stopped", true, "studio · build 中途停下了", "all set"},
    {"zh-TW", "error", false, "終端機 發生錯誤", "studio 上，點開可以繼續"},
    {"zh-TW", "error", true, "studio · build 發生錯誤", "all set"},
    {"pt-BR", "approval", false, "Um terminal pede sua permissão para continuar", "Em studio · toque para permitir ou negar"},
    {"pt-BR", "approval", true, "studio · build pede sua permissão para continuar", "all set"},
    {"pt-BR", "question", false, "Um terminal espera sua resposta", "Em studio · toque para responder"},
    {"pt-BR", "question", true, "studio · build espera sua resposta", "all set"},
    {"pt-BR", "reply", false, "Um terminal respondeu", "Em studio · toque para ler"},
    {"pt-BR", "reply", true, "studio · build respondeu", "all set"},
    {"pt-BR", "stopped", false, "Um terminal parou no meio", "Em studio · toque para continuar"},
    {"pt-BR", "stopped", true, "studio · build parou no meio", "all set"},
    {"pt-BR", "error", false, "Erro em Um terminal", "Em studio · toque para continuar"},
    {"pt-BR", "error", true, "Erro em studio · build", "all set"},
};

// Turns a kind into the flags push_message decides by. An approval is a blocked event that also
// carries an ask, and a question is blocked without one. Any word not handled here, "reply" among
// them, leaves the flags unset and so means that the agent has replied.
PushEvent event_of_kind(std::string_view kind) {
  // The agent name stays empty, which makes titles without detail fall back to the language's own
  // word for a terminal.
  PushEvent event{.term = "ab12cd34", .name = "build", .message = "all set"};
  if (kind == "approval") {
    event.blocked = true;
    event.ask = 7;
  }
  if (kind == "question") event.blocked = true;
  if (kind == "stopped") event.stopped = true;
  if (kind == "error") event.error = true;
  return event;
}

TEST(PushCompose, EveryLanguageKindAndDetailLevel) {
  // Ten languages by five kinds by two detail levels make 100 rows. The count catches a row that
  // was lost or added without its partners.
  ASSERT_EQ(std::size(kGolden), 100u);
  for (const Golden& g : kGolden) {
    Reg reg{.device = hex_of(1), .token = kToken, .os = "ios", .detail = g.detail, .lang = g.lang};
    // The text is parsed again so that this test looks at title and body alone. The exact text and
    // the key order are checked by a test of their own.
    json::value message = json::parse(push_message(reg, event_of_kind(g.kind), "studio"));
    std::string what = std::string(g.lang) + " " + g.kind + (g.detail ? " detail" : "");
    EXPECT_EQ(message.at("title"), g.title) << what;
    EXPECT_EQ(message.at("body"), g.body) << what;
  }
}

// The flags can be set together, so the order in which they are tested decides the title. The
// event starts as an approval and gains one flag at a time, and each added flag must win over
// those already there.
TEST(PushCompose, ErrorOutranksStoppedWhichOutranksBlocked) {
  Reg reg{.device = hex_of(1), .token = kToken, .os = "ios"};
  PushEvent event = event_of_kind("approval");
  event.stopped = true;
  EXPECT_EQ(json::parse(push_message(reg, event, "studio")).at("title"), "A terminal stopped before it was done");
  event.error = true;
  EXPECT_EQ(json::parse(push_message(reg, event, "studio")).at("title"), "A terminal encountered an error");
}

// There is no fallback from a region to its language and no case folding: "de-DE" does not find
// "de", "pt" does not find "pt-BR", and "ZH-TW" does not find "zh-TW". All three get English. A
// phone has to send exactly one of the tags in the table above.
TEST(PushCompose, LanguagesMatchExactly) {
  const std::pair<const char*, const char*> cases[] = {
      {"de-DE", "A terminal has replied"}, {"pt", "A terminal has replied"},  {"ZH-TW", "A terminal has replied"},
      {"zh-TW", "終端機 回覆完了"},        {"pt-BR", "Um terminal respondeu"}, {"", "A terminal has replied"},
  };
  for (const auto& [lang, title] : cases) {
    Reg reg{.device = hex_of(1), .token = kToken, .os = "ios", .lang = lang};
    EXPECT_EQ(json::parse(push_message(reg, event_of_kind("reply"), "studio")).at("title"), title) << lang;
  }
}

// Without detail the title names the agent in place of the terminal, and neither the terminal's
// name "build" nor the message appears in it.
TEST(PushCompose, AgentNamesWithoutDetail) {
  const std::pair<const char*, const char*> cases[] = {
      {"Codex", "Codex has replied"},
      {"Claude Code", "Claude Code has replied"},
      {"", "A terminal has replied"},
  };
  for (const auto& [agent, title] : cases) {
    Reg reg{.device = hex_of(1), .token = kToken, .os = "ios"};
    PushEvent event = event_of_kind("reply");
    event.agent_name = agent;
    EXPECT_EQ(json::parse(push_message(reg, event, "studio")).at("title"), title) << agent;
  }
}

// Compares the whole text, so an extra key, a changed order or a null in place of a missing value
// fails here. The keys run alphabetically from "ask" to "to".
TEST(PushCompose, TheRelayMessageWithItsKeysInOrder) {
  Reg reg{.subscription = kSubscription, .device = hex_of(1), .token = kToken, .os = "android", .detail = true};
  EXPECT_EQ(push_message(reg, event_of_kind("approval"), "studio"),
            R"({"ask":7,"body":"all set","os":"android","subscription":")" + kSubscription +
                R"(","t":"push","term":"ab12cd34","title":"studio · build wants your OK to go on","to":")" + kToken + R"("})");
  // An empty subscription leaves its key out altogether rather than sending an empty string.
  reg.subscription.clear();
  reg.detail = false;
  // No subscription, and no `ask` without detail.
  EXPECT_EQ(push_message(reg, event_of_kind("approval"), "studio"),
            R"({"body":"On studio · tap to allow or deny","os":"android","t":"push","term":"ab12cd34",)"
            R"("title":"A terminal wants your OK to go on","to":")" + kToken + R"("})");
}

// The ask travels only when the person can read the full request in the notification. A message
// over 300 characters would be cut, and a blank one shows nothing to decide on, so both go out
// without it.
TEST(PushCompose, AnAskOnlyWithDetailAndAShortMessage) {
  struct Case {
    std::string message;
    bool ask;
  };
  // 300 and 301 characters stand on either side of the limit. The three spaces show that a message
  // is judged after trimming and not by its raw length.
  const Case cases[] = {
      {"all set", true},
      {std::string(300, 'x'), true},
      {std::string(301, 'x'), false},
      {"   ", false},
      {"", false},
      // Characters, not bytes.
      {[] {
         std::string text;
         // Each "é" takes two bytes in UTF-8, so the text is 600 bytes long but 300 characters. A
         // limit counted in bytes would drop the ask here.
         for (int i = 0; i < 300; ++i) text += "\u00e9";
         return text;
       }(),
       true},
  };
  for (const Case& c : cases) {
    Reg reg{.device = hex_of(1), .token = kToken, .os = "ios", .detail = true};
    PushEvent event = event_of_kind("approval");
    event.message = c.message;
    json::object message = json::parse(push_message(reg, event, "studio")).as_object();
    // The failure note prints the length in bytes, so the accented case shows up as 600.
    EXPECT_EQ(message.contains("ask"), c.ask) << c.message.size();
    // The approval title stays: the phone still has to open a session to answer.
    EXPECT_EQ(message.at("title"), "studio · build wants your OK to go on");
  }
}

// Each part has its own limit, counted with the ellipsis that replaces the rest: 36 characters for
// the computer, 40 for the terminal's name, 300 for the body and 100 for a title without detail.
TEST(PushCompose, LongTextsAreShortened) {
  Reg reg{.device = hex_of(1), .token = kToken, .os = "ios", .detail = true};
  PushEvent event = event_of_kind("reply");
  event.name = std::string(45, 'n');
  // The spaces around the text must go before it is cut. Otherwise two of the 300 places would be
  // spent on leading blanks and only 297 letters would remain.
  event.message = "  " + std::string(310, 'm') + "  ";
  json::object message = json::parse(push_message(reg, event, std::string(40, 'c'))).as_object();
  // The 40 letters of the computer become 35 and an ellipsis, the 45 of the terminal 39 and an
  // ellipsis. With the separator and " has replied" the title has 36 + 3 + 40 + 12 = 91
  // characters, so the parts are cut without the title reaching 100.
  EXPECT_EQ(message.at("title").as_string(),
            std::string(35, 'c') + "\u2026 \u00b7 " + std::string(39, 'n') + "\u2026 has replied");
  EXPECT_EQ(message.at("body").as_string(), std::string(299, 'm') + "\u2026");
  reg.detail = false;
  event.agent_name = std::string(120, 'a');
  message = json::parse(push_message(reg, event, "studio")).as_object();
  // The limit holds for the finished title, not for the agent's name alone: 99 letters and the
  // ellipsis fill it, and " has replied" is lost.
  EXPECT_EQ(message.at("title").as_string(), std::string(99, 'a') + "\u2026");
}

TEST(PushLists, PruningAndForgetting) {
  std::vector<Reg> regs = {
      Reg{.device = hex_of(1), .token = "t1", .os = "ios"},
      Reg{.subscription = kSubscription, .device = hex_of(2), .token = "t2", .os = "ios"},
      Reg{.device = hex_of(3), .token = "t3", .os = "ios"},
  };
  // Device 3 is missing from the list, so its registration is the one that pruning removes.
  std::vector<Device> devices = {Device{"one", hex_of(1), 1, 0}, Device{"two", hex_of(2), 1, 0}};
  EXPECT_TRUE(prune_registrations(regs, devices));
  EXPECT_EQ(regs.size(), 2u);
  // The second run finds nothing to remove and says so. The return value tells a caller whether
  // the list changed and has to be written.
  EXPECT_FALSE(prune_registrations(regs, devices));
  // Token and subscription both must match.
  EXPECT_FALSE(drop_target(regs, "t2", ""));
  EXPECT_FALSE(drop_target(regs, "t1", kSubscription));
  EXPECT_TRUE(drop_target(regs, "t2", kSubscription));
  ASSERT_EQ(regs.size(), 1u);
  EXPECT_EQ(regs[0].token, "t1");
}

// The state on a temporary home with its outbox, run on one io_context.
class PushStateTest : public ::testing::Test {
 protected:
  // The members are already built when this body runs, so home_ can be used. The folder has to
  // exist before list writes the device file into it. Phones 1 and 2 are listed from the start, as
  // otherwise the first push_compose would prune them.
  PushStateTest() {
    std::filesystem::create_directories(home_.paths().home);
    list({1, 2});
  }

  // Replaces the whole device list, so list({2}) also takes phone 1 off it. The trailing 0 in an
  // entry means no end of access. An ASSERT needs a function that returns void, and its failure
  // leaves only this helper, not the test that called it.
  void list(std::vector<std::uint8_t> fills) {
    std::vector<Device> devices;
    for (std::uint8_t fill : fills) devices.push_back(Device{"phone", hex_of(fill), 1, 0});
    ASSERT_TRUE(save_devices(home_.paths(), devices));
  }

  // Every call builds a separate state from what is on disk, but all of them share the fixture's
  // clock and presence. The state keeps a plain pointer to the clock, so it must not outlive the
  // fixture.
  LoadedPush load() { return load_push_state(home_.paths(), false, "studio", clock_, presence_); }

  // Bodies are coroutines, and an ASSERT expands to a plain return, which does not compile in one.
  // That is why they use EXPECT and guard any access that depends on it with an if.
  template <class Body>
  void run(Body body) {
    net::testing::run_async(io_, body);
  }

  // The texts waiting in the outbox.
  static std::vector<json::value> sent(base::Receiver<net::QueuedRelayText>& outbox) {
    // Takes messages without waiting until none is left. Each call therefore returns just what was
    // queued since the previous one, which is what lets a test count the messages of a single
    // push_compose.
    std::vector<json::value> out;
    while (auto item = outbox.try_recv()) out.push_back(json::parse(item->text));
    return out;
  }

  // Returns the raw text rather than parsed JSON, because the tests also tell the compact form
  // from the pretty one.
  std::string push_file() const { return testing::read_file(home_.file("push.json")); }

  asio::io_context io_;
  base::SystemClock clock_;
  TempHome home_;
  // Held as non-const here so that tests can open and end connections, while the push state sees
  // the same object as const.
  std::shared_ptr<DevicePresence> presence_ = std::make_shared<DevicePresence>();
};

// A registration is written before push_register returns, in compact form, with the keys in a
// fixed order that is not alphabetical. An empty subscription is left out, as in the relay
// message.
TEST_F(PushStateTest, RegistrationIsWrittenThroughCompact) {
  auto push = load();
  run([&]() -> asio::awaitable<void> {
    PushRequest request = request_for(kToken);
    request.lang = "de";
    EXPECT_TRUE(co_await push_register(*push.state, key_of(1), request));
  });
  EXPECT_EQ(push_file(), R"([{"device":")" + hex_of(1) + R"(","token":")" + kToken +
                             R"(","os":"ios","detail":false,"lang":"de"}])");
  EXPECT_EQ(testing::mode_of(home_.file("push.json")), 0600u);
  // A new start reads it back.
  auto again = load();
  // The second state has had no registration of its own, so its entry can only have come from the
  // file.
  ASSERT_EQ(again.state->regs.size(), 1u);
  EXPECT_EQ(again.state->regs[0].lang, "de");
}

// The list in memory and the file must agree after a failed write. If the new entry stayed, the
// phone would be told of a failure and yet get notifications until the next start.
TEST_F(PushStateTest, ARegistrationThatCannotBeSavedIsUndone) {
  auto push = load();
  run([&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await push_register(*push.state, key_of(1), request_for(kToken)));
    // A folder in the file's place: the rename over it fails.
    std::filesystem::remove(home_.file("push.json"));
    // The regular file has to be removed first, as a directory cannot be created over it. A rename
    // of a file onto a directory then fails whatever the user's rights are, so the test also works
    // as root.
    std::filesystem::create_directory(home_.file("push.json"));
    auto second = co_await push_register(*push.state, key_of(2), request_for("another-phone-01"));
    EXPECT_FALSE(second.ok());
    if (!second.ok()) {
      EXPECT_NE(second.error().message.find("push.json"), std::string::npos) << second.error().message;
    }
    // The entry of phone 1, saved earlier, is still there: only the failed change is undone.
    EXPECT_EQ(push.state->regs, (std::vector<Reg>{Reg{.device = hex_of(1), .token = kToken, .os = "ios"}}));
  });
}

TEST_F(PushStateTest, MissingOrDamagedFileStartsEmpty) {
  EXPECT_TRUE(load().state->regs.empty());
  // JSON cut off in the middle stands for a damaged file. Loading must give an empty list and not
  // fail, so the daemon can still start.
  ASSERT_TRUE(base::write_atomic(home_.file("push.json"), "[{\"device\":", 0600));
  EXPECT_TRUE(load().state->regs.empty());
}

TEST_F(PushStateTest, OnlyPhonesWithoutAnOpenConnectionAreTold) {
  auto push = load();
  run([&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await push_register(*push.state, key_of(1), request_for("phone-one-token1")));
    EXPECT_TRUE(co_await push_register(*push.state, key_of(2), request_for("phone-two-token2")));
    presence_->opened(key_of(1));
    // Phone 1 now has two connections. Presence has to count them, because a plain flag would be
    // cleared by the first end.
    presence_->opened(key_of(1));
    co_await push_compose(*push.state, event_of_kind("reply"));
    auto first = sent(push.outbox);
    EXPECT_EQ(first.size(), 1u);
    if (!first.empty()) {
      EXPECT_EQ(first[0].at("to"), "phone-two-token2");
    }
    // One of two connections ends: still online.
    presence_->ended(key_of(1), false);
    co_await push_compose(*push.state, event_of_kind("reply"));
    // One message, for phone 2 alone: the count of phone 1 went from 2 to 1.
    EXPECT_EQ(sent(push.outbox).size(), 1u);
    presence_->ended(key_of(1), false);
    co_await push_compose(*push.state, event_of_kind("reply"));
    // The count of phone 1 is now 0, so both phones are told.
    EXPECT_EQ(sent(push.outbox).size(), 2u);
  });
}

// If stray ends were counted, two of them and one opening would give -1, and a phone that is
// connected would be taken for absent.
TEST_F(PushStateTest, AnEndWithoutAConnectionNeverCountsBelowZero) {
  auto push = load();
  run([&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await push_register(*push.state, key_of(1), request_for(kToken)));
    presence_->ended(key_of(1), false);
    presence_->ended(key_of(1), false);
    // One connection opens after two stray ends: the phone is online.
    presence_->opened(key_of(1));
    co_await push_compose(*push.state, event_of_kind("reply"));
    EXPECT_TRUE(sent(push.outbox).empty());
    // And its end takes it offline again.
    presence_->ended(key_of(1), false);
    co_await push_compose(*push.state, event_of_kind("reply"));
    EXPECT_EQ(sent(push.outbox).size(), 1u);
    // A phone without connections leaves no entry behind, so the record does not grow with every
    // phone that was ever seen.
    EXPECT_TRUE(presence_->snapshot().empty());
  });
}

TEST_F(PushStateTest, DevicesNoLongerListedArePrunedAndTheFileRewrittenPretty) {
  auto push = load();
  run([&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await push_register(*push.state, key_of(1), request_for("phone-one-token1")));
    EXPECT_TRUE(co_await push_register(*push.state, key_of(2), request_for("phone-two-token2")));
    // Changes only the file. The loaded state is not told, so push_compose has to read the device
    // list afresh for each event.
    list({2});
    co_await push_compose(*push.state, event_of_kind("reply"));
    auto messages = sent(push.outbox);
    EXPECT_EQ(messages.size(), 1u);
    if (!messages.empty()) {
      EXPECT_EQ(messages[0].at("to"), "phone-two-token2");
    }
  });
  // A list rewritten after pruning is indented by two spaces and has no newline at the end, unlike
  // the compact form a registration writes. Comparing the full text keeps both forms apart.
  EXPECT_EQ(push_file(), "[\n  {\n    \"device\": \"" + hex_of(2) +
                             "\",\n    \"token\": \"phone-two-token2\",\n    \"os\": \"ios\",\n"
                             "    \"detail\": false,\n    \"lang\": \"\"\n  }\n]");
}

// The registrations are not held while devices.json is read and while the
// pruned list is written: another task finds the lock free at every turn it
// gets.
TEST_F(PushStateTest, TheRegistrationsAreNotHeldAcrossTheFiles) {
  auto push = load();
  run([&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await push_register(*push.state, key_of(1), request_for("phone-one-token1")));
    EXPECT_TRUE(co_await push_register(*push.state, key_of(2), request_for("phone-two-token2")));
    list({2});
    auto executor = co_await asio::this_coro::executor;
    // The spawned task refers to this local and to the push state, so this coroutine must not end
    // before the flag is set; the loop below sees to that.
    bool composed = false;
    asio::co_spawn(
        executor,
        [&]() -> asio::awaitable<void> {
          co_await push_compose(*push.state, event_of_kind("reply"));
          composed = true;
        },
        asio::detached);
    int turns = 0;
    int held = 0;
    for (; !composed; ++turns) {
      // The result is not kept: the lock has to be free again before the next line gives way,
      // since push_compose needs the same lock to go on.
      if (!push.state->regs_lock.try_lock()) ++held;
      // Puts this task at the back of the queue so that push_compose gets a turn. Without it the
      // loop would never give up the thread, and the flag would never change.
      co_await asio::post(executor, asio::use_awaitable);
    }
    EXPECT_EQ(held, 0) << "of " << turns << " turns";
    // Shows that push_compose really gave way in between. Had it run through in one go, finding
    // the lock free would prove nothing.
    EXPECT_GT(turns, 1);
    EXPECT_EQ(sent(push.outbox).size(), 1u);
  });
  ASSERT_EQ(push.state->regs.size(), 1u);
  EXPECT_EQ(push.state->regs.front().token, "phone-two-token2");
  EXPECT_NE(push_file().find("\n  {\n"), std::string::npos) << "the pruned list, written pretty";
}

// A list that cannot be read is not an empty list. Treating it as one would drop every
// registration because of one damaged file, and each phone would have to register again.
TEST_F(PushStateTest, AnUnreadableDeviceListNeverPrunes) {
  auto push = load();
  run([&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await push_register(*push.state, key_of(1), request_for("phone-one-token1")));
    std::string written = push_file();
    EXPECT_TRUE(base::write_atomic(home_.file("devices.json"), "[{\"name\":", 0600));
    co_await push_compose(*push.state, event_of_kind("reply"));
    // Nobody can be checked, so nobody is told; and nobody is forgotten.
    EXPECT_TRUE(sent(push.outbox).empty());
    EXPECT_EQ(push.state->regs.size(), 1u);
    // Not even a rewrite with the same entries takes place: the text is still the compact one from
    // the registration.
    EXPECT_EQ(push_file(), written);
    list({1});
    co_await push_compose(*push.state, event_of_kind("reply"));
    // The same state recovers as soon as the file can be read again, without a reload or a new
    // registration.
    EXPECT_EQ(sent(push.outbox).size(), 1u);
  });
}

// Being listed and being admitted are separate questions. Pruning asks only the first, sending
// asks both, so a phone whose access has an end keeps its registration even on a computer that
// does not admit it.
TEST_F(PushStateTest, AnEntryWithAnEndCountsOnlyWhereTimedEntriesDo) {
  // The end lies an hour ahead, so the entry cannot run out during the test and only the flag of
  // the state makes the difference.
  ASSERT_TRUE(save_devices(home_.paths(), {Device{"phone", hex_of(1), 1, now_seconds() + 3600}}));
  auto plain = load();
  auto linked = load_push_state(home_.paths(), true, "studio", clock_, presence_);
  run([&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await push_register(*plain.state, key_of(1), request_for(kToken)));
    // The second state was loaded before the registration and so has an empty list. Copying the
    // entries gives both states the same starting point.
    linked.state->regs = plain.state->regs;
    co_await push_compose(*plain.state, event_of_kind("reply"));
    co_await push_compose(*linked.state, event_of_kind("reply"));
    // Listed, so kept; but only the account-linked computer admits it.
    EXPECT_EQ(plain.state->regs.size(), 1u);
    EXPECT_TRUE(sent(plain.outbox).empty());
    EXPECT_EQ(sent(linked.outbox).size(), 1u);
  });
}

// Each ignored answer differs from a valid one in a single respect or is no object at all, and
// none of them may throw or remove anything. The answers come from outside, so every field has to
// be checked for presence and type.
TEST_F(PushStateTest, OnlyAGoneAnswerForgetsItsAddress) {
  auto push = load();
  run([&]() -> asio::awaitable<void> {
    PushRequest scoped = request_for("phone-one-token1");
    scoped.subscription = kSubscription;
    EXPECT_TRUE(co_await push_register(*push.state, key_of(1), scoped));
    EXPECT_TRUE(co_await push_register(*push.state, key_of(2), request_for("phone-two-token2")));
    const char* ignored[] = {
        R"({"t":"pushed","sent":"ok","to":"phone-two-token2"})",
        R"({"t":"pushed","sent":"gone","to":"phone-one-token1"})",  // not its subscription
        R"({"t":"push","sent":"gone","to":"phone-two-token2"})",
        R"({"t":"pushed","sent":"gone","to":7})",
        R"({"t":"pushed","sent":"gone"})",
        R"(["pushed","gone","phone-two-token2"])",
        R"(null)",
    };
    for (const char* answer : ignored) co_await apply_push_result(*push.state, json::parse(answer));
    // The second answer names the right token but no subscription, while phone 1 registered with
    // one, so its entry stays as well.
    EXPECT_EQ(push.state->regs.size(), 2u);
    co_await apply_push_result(*push.state, json::parse(R"({"t":"pushed","sent":"gone","to":"phone-one-token1",)"
                                                        R"("subscription":")" + kSubscription + R"("})"));
    // A subscription that is not text counts as empty, which matches phone 2 because it registered
    // without one.
    co_await apply_push_result(*push.state,
                               json::parse(R"({"t":"pushed","sent":"gone","to":"phone-two-token2","subscription":5})"));
    EXPECT_TRUE(push.state->regs.empty());
  });
  // Removing the last entry writes an empty array and does not delete the file, so a restart does
  // not bring the addresses back.
  EXPECT_EQ(push_file(), "[]");
}

TEST_F(PushStateTest, AGoneOutboxDropsTheNotification) {
  auto push = load();
  run([&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await push_register(*push.state, key_of(1), request_for(kToken)));
    { auto closing = std::move(push.outbox); }
    // The receiver was moved into a local that is already destroyed, so the channel has no reader.
    // Queueing must then simply fail, without throwing or waiting.
    co_await push_compose(*push.state, event_of_kind("reply"));
    // A closed outbox says nothing about the phone's address, so the registration stays.
    EXPECT_EQ(push.state->regs.size(), 1u);
  });
}

}  // namespace
}  // namespace corvanel::daemon
