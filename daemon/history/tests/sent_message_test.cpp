/*
 * Checks how a terminal is matched to the conversation it runs, going by a session id, a title or
 * the message visible on its screen. The first tests cover the text comparisons alone; the later
 * ones write small Codex rollouts with a chosen folder and age and search them with a
 * ConversationHint. The hint carries what is known of the terminal and which conversations other
 * terminals hold. Where two rollouts fit equally well the expected result is nothing, not the
 * newer one. The last test adds a ConversationView, which keeps a lookup between calls.
 */
#include "daemon/history/sent_message.hpp"
#include "daemon/history/read_conversation.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <boost/json.hpp>

#include "tests/support/temp_folder.hpp"

namespace corvanel::history {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

TEST(TitleMatches, WholeTitlesAndShortenedOnes) {
  struct Case {
    std::string title, text;
    bool want;
  };
  // Blanks are evened out before comparing. A title ending in "…" or "..." matches any text that
  // starts with the part before it, but with nothing before it the title fits only a text that is
  // the same. An empty title matches nothing.
  const std::vector<Case> cases{
      {"", "", false},
      {"fix the bug", "  fix\tthe\n bug ", true},
      {"fix the…", "fix the bug now", true},
      {"fix the...", "fix the bug now", true},
      {"fix a…", "fix the bug now", false},
      {"…", "anything", false},
      {"…", "…", true},
  };
  for (const auto& c : cases) EXPECT_EQ(title_matches(c.title, c.text), c.want) << c.title << " / " << c.text;
}

TEST(HoldsFirstLine, APromptWrappedOverLinesHoldsTheMessage) {
  // Only the first line that is not blank is looked for, so the leading newline and "second line"
  // play no part.
  const std::string message = "\n  run the whole test suite please\nsecond line";
  struct Case {
    std::string screen;
    bool want;
  };
  // The text must follow a prompt sign, with indented rows joined to it, and be equal to the end:
  // "and more" spoils the match. A row without indent ends the prompt. Each prompt on the screen
  // gets its turn, not just the first.
  const std::vector<Case> cases{
      {"header\n  › run the whole\n    test suite please\n", true},
      {"» run the whole test suite please\r\n", true},
      {"  run the whole test suite please\n", false},
      {"› run the whole test suite please and more\n", false},
      {"› run the whole\nnot indented test suite please\n", false},
      {"› other\n› run the whole test suite please\n", true},
  };
  for (const auto& c : cases) EXPECT_EQ(holds_first_line(c.screen, message), c.want) << c.screen;
  // A message of blanks has no first line, so even an empty prompt does not hold it.
  EXPECT_FALSE(holds_first_line("› \n", "  \n \n"));
}

class CodexRollouts : public ::testing::Test {
 protected:
  corvanel::testing::TempFolder temp{"sent-message"};
  // The members below build on each other in this order. root also serves as a folder other than
  // work.
  fs::path root = temp.path();
  fs::path codex = root / "codex";
  fs::path work = root / "work";
  // gtest makes a new fixture for each test, so nothing cached passes from one to the next.
  RolloutCache cache;

  void SetUp() override { fs::create_directories(work); }

  // Writes a rollout of two lines, the session's id and folder and then one user message with the
  // id "m-" plus the session id. `ms` is the file's age as Unix milliseconds.
  fs::path rollout(const std::string& id, const std::string& text, std::uint64_t ms, const fs::path& cwd) {
    fs::path file = codex / "sessions" / "2025" / "03" / "04" / ("rollout-2025-" + id + ".jsonl");
    fs::create_directories(file.parent_path());
    json::object meta{{"type", "session_meta"}, {"payload", json::object{{"id", id}, {"cwd", cwd.string()}}}};
    json::object user{{"type", "event_msg"},
                      {"payload", json::object{{"type", "item_completed"},
                                               {"item", json::object{{"id", "m-" + id},
                                                                     {"type", "UserMessage"},
                                                                     {"content", json::array{json::object{
                                                                                     {"type", "text"}, {"text", text}}}}}}}}};
    std::ofstream(file) << json::serialize(meta) << "\n" << json::serialize(user) << "\n";
    // The file clock may count from another epoch than the system clock, so the time is set as a
    // distance from now, negative for the past. This comes after the stream has closed, as later
    // writing would change the time again.
    auto since = std::chrono::milliseconds(ms) - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                     std::chrono::system_clock::now().time_since_epoch());
    fs::last_write_time(file, fs::file_time_type::clock::now() + since);
    return file;
  }

  ConversationHint hint() const {
    ConversationHint h;
    h.cwd = work;
    h.agent = AgentKind::codex;
    // In milliseconds, like `ms`: rollouts at 2'000'000 are newer than the terminal, one at
    // 500'000 is older.
    h.since = 1'000'000;
    return h;
  }
};

TEST_F(CodexRollouts, AKnownSessionIsFoundByNameUnlessAnotherTerminalOrFolderHasIt) {
  fs::path file = rollout("s1", "hello", 10, work);  // older than `since`: a known id is found whatever its age
  ConversationHint known = hint();
  known.session = "s1";
  EXPECT_EQ(find_codex_rollout(codex, known, cache, ""), file);
  // The id and title of a conversation held by another terminal; the id alone is enough to refuse
  // s1.
  known.others = {{"s1", ""}};
  EXPECT_EQ(find_codex_rollout(codex, known, cache, ""), std::nullopt);
  // The file name fits s2, but the folder recorded inside is root, not work.
  rollout("s2", "hello", 10, root);
  known.session = "s2";
  known.others.clear();
  EXPECT_EQ(find_codex_rollout(codex, known, cache, ""), std::nullopt);
}

TEST_F(CodexRollouts, TheSearchGoesByTitleThenByTheScreenAndNeverGuesses) {
  fs::path a = rollout("a1", "build the parser", 2'000'000, work);
  fs::path b = rollout("b1", "write the docs", 2'000'100, work);
  rollout("old", "build the parser", 500'000, work);  // before the terminal was made
  ConversationHint search = hint();
  EXPECT_EQ(find_codex_rollout(codex, search, cache, ""), std::nullopt) << "no title and no screen";
  search.title = "build the…";
  // "old" has the same first message, and only its age leaves a1 as the single match.
  EXPECT_EQ(find_codex_rollout(codex, search, cache, ""), a);
  search.title.clear();
  EXPECT_EQ(find_codex_rollout(codex, search, cache, "› write the docs\n"), b);
  // Both prompts are on the screen and each fits a different rollout, so neither is taken.
  EXPECT_EQ(find_codex_rollout(codex, search, cache, "› write the docs\n› build the parser\n"), std::nullopt);
  EXPECT_EQ(find_codex_rollout(codex, search, cache, "› something else\n"), std::nullopt);
  // A conversation claimed by another terminal's title is not taken from the screen.
  search.others = {{"x", "write the docs"}};
  search.title = "unrelated";
  EXPECT_EQ(find_codex_rollout(codex, search, cache, "› write the docs\n"), std::nullopt);
}

TEST_F(CodexRollouts, TheLastPersonsMessageNamesTheConversation) {
  fs::path a = rollout("a1", "build the parser", 2'000'000, work);
  ConversationHint h = hint();
  EXPECT_EQ(match_last_user_turn(a, h, "› build the parser\n", std::nullopt), "a1");
  EXPECT_EQ(match_last_user_turn(a, h, "› other\n", std::nullopt), std::nullopt);
  EXPECT_EQ(match_last_user_turn(a, h, "› build the parser\n", ExpectedRow{"m-a1", "build the parser"}), "a1");
  // The message id is right but the text is not; an expected row has to agree in both.
  EXPECT_EQ(match_last_user_turn(a, h, "› build the parser\n", ExpectedRow{"m-a1", "another text"}), std::nullopt);
  // Neither the claude folder nor the database is created by the test, so the Codex rollout is all
  // there is to find.
  daemon::AgentDataPaths paths{codex, root / "claude", root / "none.db"};
  EXPECT_EQ(find_message_conversation(paths, h, "› build the parser\n"), "a1");
  // A known, not current session that the screen shows is not news.
  h.session = "a1";
  EXPECT_EQ(find_message_conversation(paths, h, "› build the parser\n"), std::nullopt);
}

}  // namespace
}  // namespace corvanel::history

namespace corvanel::history {
namespace {

TEST(CachedRolloutFits, TheRecordedIdAndTheOtherTerminalsDecide) {
  struct Case {
    std::string session;
    bool other_client;
    std::string id;
    std::vector<OtherConversation> others;
    bool fits;
  };
  // With no session id in the hint, any rollout fits that neither belongs to another client nor is
  // held by another terminal. With one, the recorded id must be equal: "a1" does not accept "b1".
  const std::vector<Case> cases{
      {"", false, "a1", {}, true},
      {"a1", false, "a1", {}, true},
      {"a1", false, "b1", {}, false},
      {"", true, "a1", {}, false},  // another client's rollout is kept only under its own recorded id
      {"a1", true, "a1", {}, true},
      {"", false, "a1", {{"a1", ""}}, false},
      {"", false, "a1", {{"b1", ""}}, true},
  };
  for (const auto& c : cases) {
    ConversationHint hint;
    hint.session = c.session;
    hint.others = c.others;
    CodexMeta meta;
    meta.id = c.id;
    meta.other_client = c.other_client;
    EXPECT_EQ(cached_rollout_fits(hint, meta), c.fits) << c.session << " " << c.id;
  }
}

TEST_F(CodexRollouts, TheLookupIsKeptWhileTheHintStaysAndItsRolloutFits) {
  fs::path a = rollout("a1", "build the parser", 2'000'000, work);
  ConversationView view;
  ConversationHint h = hint();
  h.title = "build the parser";
  EXPECT_EQ(codex_record(view, h, codex, ""), a);
  // A second rollout with the same first message: a new search cannot tell them apart.
  fs::path b = rollout("b1", "build the parser", 2'000'100, work);
  // Uses the fixture's cache, not the view, so the lookup kept in the view is left alone.
  EXPECT_EQ(find_codex_rollout(codex, h, cache, ""), std::nullopt);
  EXPECT_EQ(codex_record(view, h, codex, ""), a) << "the same hint keeps the rollout found";
  ConversationHint claimed = h;
  claimed.others = {{"a1", ""}};
  // With a1 excluded, b1 is the only rollout left with this title, so the search is no longer
  // ambiguous.
  EXPECT_EQ(codex_record(view, claimed, codex, ""), b) << "another terminal took it: searched again";
  ConversationHint retitled = h;
  // Fits neither first message, and the screen is empty, so there is nothing else to go by.
  retitled.title = "write the docs";
  EXPECT_EQ(codex_record(view, retitled, codex, ""), std::nullopt);
  EXPECT_EQ(view.codex_cache->path, b) << "a search that finds nothing keeps the last lookup";
  // The metadata of both rollouts stays stored under their paths, also for a1, which is no longer
  // the kept lookup.
  EXPECT_TRUE(view.rollout_meta.contains(a) && view.rollout_meta.contains(b));
}

}  // namespace
}  // namespace corvanel::history
