// The message queue: its rules as tables, its file (written, full, read
// back after a restart), and the `queue` operation on a real tmux server
// with a stand-in agent, down to each of its error texts.
#include "daemon/agent_io/queue_store.hpp"

#include <gtest/gtest.h>

#include "daemon/agent_io/receipts.hpp"
#include "daemon/requests/tests/queue_fixture.hpp"

namespace corvanel::daemon::testing {
namespace {

// Every target shares its agent, folder and `since`, so a test that needs a mismatch changes just
// one field. Without an argument it is the target that `list_of` gives its items.
records::Target target_in(const std::string& session = "s1") {
  return records::Target{.agent = "claude", .cwd = "/w", .session = session, .since = 5};
}

// The revision is the one `action` sends by default, so a request gets past the revision check
// unless its case overrides it. `sent_mark` is always set, so a test can see whether an action
// drops it.
QueueList list_of(std::vector<std::string> ids, std::string paused = "", bool sending = false) {
  QueueList list;
  list.list.revision = "r1";
  list.list.paused = std::move(paused);
  list.list.sending = sending;
  for (std::string& id : ids) list.list.items.push_back({id, "text " + id, {}, target_in()});
  list.sent_mark = StatusMark{7, {}};
  return list;
}

std::vector<std::string> ids_of(const QueueList& list) {
  std::vector<std::string> ids;
  for (const auto& item : list.list.items) ids.push_back(item.id);
  return ids;
}

// `once` names the item to act on, or for `add` the id of the new item. The text is filled in for
// every action, so `add` and `edit` have something valid to work with unless a case replaces it.
records::Request action(std::string name, std::string once = "", std::string revision = "r1") {
  records::Request request;
  request.action = std::move(name);
  request.once = std::move(once);
  request.revision = std::move(revision);
  request.text = "new text";
  return request;
}

// One text covers a stale revision, an unknown action or item, and a move that is not allowed. The
// message can't tell these apart, so the case names do.
constexpr std::string_view kChanged = "queue changed; check the latest list";

// Each row is one request against one list. A row with an error is checked for its message alone;
// its `ids` and `paused` are left blank and never compared.
TEST(QueueRules, RevisionsMovesAndLocks) {
  struct Case {
    std::string name;
    QueueList list;
    records::Request request;
    std::string error;  // empty: applied
    std::vector<std::string> ids;
    std::string paused;
  };
  // While the first item is being sent it is fixed: with a, b, c, moving b up is refused because
  // it would displace a, but moving c up gives a, c, b. "unsure" also fixes the first item against
  // moves and edits, yet lets it be cancelled, which settles the doubt: the pause becomes "manual"
  // if items remain and empty if none do. Cancelling b instead leaves "unsure" in place. `add`
  // carries no revision and works even during a send.
  const std::vector<Case> cases = {
      {"stale revision", list_of({"a", "b"}), action("up", "b", "old"), std::string(kChanged), {}, ""},
      {"no revision", list_of({"a"}), action("pause", "", ""), std::string(kChanged), {}, ""},
      {"pause an empty queue", list_of({}), action("pause"), std::string(kChanged), {}, ""},
      {"unknown action", list_of({"a"}), action("shuffle"), std::string(kChanged), {}, ""},
      {"unknown item", list_of({"a"}), action("up", "z"), std::string(kChanged), {}, ""},
      {"up", list_of({"a", "b", "c"}), action("up", "c"), "", {"a", "c", "b"}, ""},
      {"up the first", list_of({"a", "b"}), action("up", "a"), std::string(kChanged), {}, ""},
      {"down", list_of({"a", "b", "c"}), action("down", "a"), "", {"b", "a", "c"}, ""},
      {"down the last", list_of({"a", "b"}), action("down", "b"), std::string(kChanged), {}, ""},
      {"up the second while sending", list_of({"a", "b", "c"}, "", true), action("up", "b"), std::string(kChanged), {}, ""},
      {"up the third while sending", list_of({"a", "b", "c"}, "", true), action("up", "c"), "", {"a", "c", "b"}, ""},
      {"down the first while sending", list_of({"a", "b"}, "", true), action("down", "a"), std::string(kChanged), {}, ""},
      {"edit the first while sending", list_of({"a", "b"}, "", true), action("edit", "a"), std::string(kChanged), {}, ""},
      {"cancel the first while sending", list_of({"a", "b"}, "", true), action("cancel", "a"), std::string(kChanged), {}, ""},
      {"add while sending", list_of({"a"}, "", true), [] { auto r = action("add", "n"); r.revision.clear(); return r; }(), "", {"a", "n"}, ""},
      {"up the second while unsure", list_of({"a", "b"}, "unsure"), action("up", "b"), std::string(kChanged), {}, ""},
      {"edit the first while unsure", list_of({"a", "b"}, "unsure"), action("edit", "a"), std::string(kChanged), {}, ""},
      {"cancel the first while unsure", list_of({"a", "b"}, "unsure"), action("cancel", "a"), "", {"b"}, "manual"},
      {"cancel the second while unsure", list_of({"a", "b"}, "unsure"), action("cancel", "b"), "", {"a"}, "unsure"},
      {"cancel the only item while unsure", list_of({"a"}, "unsure"), action("cancel", "a"), "", {}, ""},
      {"cancel the last item", list_of({"a"}, "check"), action("cancel", "a"), "", {}, ""},
      {"pause", list_of({"a"}), action("pause"), "", {"a"}, "manual"},
      {"pause while unsure", list_of({"a"}, "unsure"), action("pause"), "", {"a"}, "unsure"},
      {"resume while unsure", list_of({"a"}, "unsure"), action("resume"), "check the terminal before sending again", {}, ""},
      {"resume while sending", list_of({"a"}, "", true), action("resume"), "check the terminal before sending again", {}, ""},
      {"resume", list_of({"a"}, "check"), action("resume"), "", {"a"}, ""},
      {"edit", list_of({"a", "b"}, "manual"), action("edit", "b"), "", {"a", "b"}, "manual"},
      {"edit into a command", list_of({"a"}), [] { auto r = action("edit", "a"); r.text = " /clear"; return r; }(),
       "only normal messages can be queued", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // `queue_request` changes the list in place and the table is const, so each row works on its
    // own copy.
    QueueList copy = c.list;
    auto applied = queue_request(copy, c.request, target_in());
    if (!c.error.empty()) {
      ASSERT_FALSE(applied);
      EXPECT_EQ(applied.error().message, c.error);
      continue;
    }
    // A failed ASSERT leaves the whole test, so the rows after it do not run; the trace above
    // names the row that stopped it.
    ASSERT_TRUE(applied) << applied.error().message;
    EXPECT_EQ(ids_of(copy), c.ids);
    EXPECT_EQ(copy.list.paused, c.paused);
  }
}

// The mark goes in two cases: a resume, and a cancel that empties the list. With a and b queued,
// cancelling a leaves b, so the mark stays.
TEST(QueueRules, SentMarkGoesWithResumeAndWithTheLastItem) {
  QueueList resumed = list_of({"a"}, "check");
  // `list_of` does not set this field, so it is set here; otherwise the check that resume clears
  // it would pass without proving anything.
  resumed.screen_wait = StatusMark{7, {}};
  ASSERT_TRUE(queue_request(resumed, action("resume"), target_in()));
  EXPECT_EQ(resumed.sent_mark, std::nullopt);
  EXPECT_EQ(resumed.screen_wait, std::nullopt) << "a resume gives the screen its time again";
  QueueList emptied = list_of({"a"});
  ASSERT_TRUE(queue_request(emptied, action("cancel", "a"), target_in()));
  EXPECT_EQ(emptied.sent_mark, std::nullopt);
  QueueList kept = list_of({"a", "b"});
  ASSERT_TRUE(queue_request(kept, action("cancel", "a"), target_in()));
  EXPECT_TRUE(kept.sent_mark.has_value());
  QueueList edited = list_of({"a"});
  ASSERT_TRUE(queue_request(edited, action("edit", "a"), target_in()));
  EXPECT_EQ(edited.list.items[0].text, "new text");
  EXPECT_EQ(edited.list.items[0].target, target_in());
}

// A resume gives waiting items the target of the conversation that is there now, and refuses the
// whole request when they belong elsewhere.
TEST(QueueRules, ResumeRebindsOnlyItemsOfTheSameFolderAndAgent) {
  records::Target now = target_in("s2");
  now.device = Key{};
  QueueList list = list_of({"a", "b"}, "check");
  // One item has no session yet and the other already has the session of `now`. Both are accepted,
  // and afterwards each must equal `now` as a whole, so the empty session has become "s2".
  list.list.items[0].target.session = "";
  list.list.items[1].target.session = "s2";
  ASSERT_TRUE(queue_request(list, action("resume"), now));
  for (const auto& item : list.list.items) EXPECT_EQ(item.target, now);

  struct Case {
    std::string name;
    records::Target item;
  };
  records::Target other_session = target_in("s1");
  records::Target other_folder = target_in("");
  other_folder.cwd = "/elsewhere";
  records::Target other_agent = target_in("");
  other_agent.agent = "codex";
  for (const Case& c : {Case{"another session", other_session}, Case{"another folder", other_folder},
                        Case{"another agent", other_agent}}) {
    SCOPED_TRACE(c.name);
    QueueList mixed = list_of({"a", "b"}, "check");
    mixed.list.items[1].target = c.item;
    QueueList before = mixed;
    auto resumed = queue_request(mixed, action("resume"), target_in("s2"));
    ASSERT_FALSE(resumed);
    EXPECT_EQ(resumed.error().message, "the queue belongs to another conversation");
  }
  // With no current target there is nothing to bind the items to, so a resume that would otherwise
  // be valid is refused with the same text.
  QueueList none = list_of({"a"}, "check");
  EXPECT_EQ(queue_request(none, action("resume"), std::nullopt).error().message,
            "the queue belongs to another conversation");
}

// Covers the three inputs of an add: its text, its attachments as JSON text, and its id.
TEST(QueueRules, WhatMayBeAdded) {
  struct Case {
    std::string text;
    std::string paths;
    std::string once;
    std::string error;
  };
  // Leading spaces do not hide a slash command, and an ideographic space counts as blank. Blank
  // text passes only with an attachment. Control characters are refused, C1 ones included, but
  // tab, CR and LF pass. The paths must be one JSON array of strings; white space may follow it,
  // anything else may not. An id has 1 to 256 characters and must not be in the list already.
  const std::vector<Case> cases = {
      {"  /review this", "", "a", "only normal messages can be queued"},
      {" \u3000 ", "", "a", "only normal messages can be queued"},
      {"", "[\"/u/a.png\"]", "a", ""},
      {"bell \a here", "", "a", "only normal messages can be queued"},
      {"c1 \u0085 control", "", "a", "only normal messages can be queued"},
      {"tabs\tand\r\nlines", "", "a", ""},
      {"fine", "[1, 2]", "a", "invalid attachments"},
      {"fine", "[\"/u/a\"] x", "a", "invalid attachments"},
      {"fine", "{}", "a", "invalid attachments"},
      {"fine", "[\"/u/a\"]  \n", "a", ""},
      {"fine", "", "", "invalid queue id"},
      {"fine", "", std::string(257, 'i'), "invalid queue id"},
      {"fine", "", std::string(256, 'i'), ""},
      {"fine", "", "a1", std::string(kChanged)},
  };
  for (const Case& c : cases) {
    // The length of the id is printed instead of the id, since two of them run to over 250
    // characters.
    SCOPED_TRACE(c.text + " " + c.paths + " " + std::to_string(c.once.size()));
    // The list already holds "a1", so the id "a" used by most rows is free and the last row is a
    // duplicate.
    QueueList list = list_of({"a1"});
    records::Request request = action("add", c.once, "");
    request.text = c.text;
    request.paths = c.paths;
    auto added = queue_request(list, request, target_in());
    if (c.error.empty()) {
      ASSERT_TRUE(added) << added.error().message;
      // A new item goes to the end of the list.
      EXPECT_EQ(list.list.items.back().id, c.once);
    } else {
      ASSERT_FALSE(added);
      EXPECT_EQ(added.error().message, c.error);
    }
  }
  // Text and id are fine here, so the absent target alone causes the refusal.
  QueueList list = list_of({});
  records::Request request = action("add", "a", "");
  EXPECT_EQ(queue_request(list, request, std::nullopt).error().message, "the queue belongs to another conversation");
}

TEST(QueueRules, PathsAsShellWords) {
  // A word of plain characters stays bare, and a space brings single quotes. A quote inside a word
  // closes the quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'. An empty
  // word stays empty instead of becoming a pair of quotes.
  EXPECT_EQ(shell_quote_words({"/u/plain-1_2.png", "/u/a b", "/u/it's", "", "/u/é,@%~+:"}),
            (std::vector<std::string>{"/u/plain-1_2.png", "'/u/a b'", "'/u/it'\\''s'", "", "/u/é,@%~+:"}));
  records::Item item{"i", "  look at these \n", {"/u/a b", "/u/c"}, {}};
  // Paths come first, then one space, then the text. The two leading spaces of the text survive
  // because they are now inside the line, which makes three in a row, while the trailing space and
  // newline are cut.
  EXPECT_EQ(queued_message_text(item), "'/u/a b' /u/c   look at these");
  item.paths.clear();
  // With no paths before it, the text starts the line, so its leading spaces are cut too.
  EXPECT_EQ(queued_message_text(item), "look at these");
  item.text = "";
  item.paths = {"/u/c"};
  // With empty text no space is left behind the last path.
  EXPECT_EQ(queued_message_text(item), "/u/c");
}

// An attachment must be a regular file that sits directly in the uploads folder, and the path must
// say so as written.
TEST(QueueRules, AttachmentsMustBeFilesRightInTheUploads) {
  RegistryHome home;
  fs::path uploads = home.folder("uploads");
  write_file(uploads / "a.png", "x");
  fs::create_directories(uploads / "sub");
  write_file(uploads / "sub" / "b.png", "x");
  // The link lies in the folder and points to a good file, so a check that followed links would
  // accept it.
  fs::create_symlink(uploads / "a.png", uploads / "link.png");
  auto with = [](std::vector<std::string> paths) { return records::Item{"i", "t", std::move(paths), {}}; };
  EXPECT_TRUE(attachments_in_uploads(with({}), uploads));
  EXPECT_TRUE(attachments_in_uploads(with({(uploads / "a.png").string()}), uploads));
  // Each bad path stands behind a good one, so a single bad path must refuse the whole item. The
  // last one, sub/../a.png, leads to a valid file and is still refused.
  for (const fs::path& bad : {uploads / "sub" / "b.png", uploads / "link.png", uploads / "gone.png", uploads / "sub",
                              uploads / "..", uploads / "sub" / ".." / "a.png"}) {
    EXPECT_FALSE(attachments_in_uploads(with({(uploads / "a.png").string(), bad.string()}), uploads)) << bad;
  }
}

// After a restart nobody knows whether an unfinished send reached the terminal, so a list with
// items never comes back running.
TEST(QueueRules, ARestartMarksWhatMayHaveBeenSent) {
  struct Case {
    std::string paused;
    bool sending;
    std::size_t items;
    std::string now;
  };
  // "unsure" outlives the restart, and an interrupted send becomes "unsure" even over "manual".
  // Other lists with items become "restarted". An empty list has nothing to protect and keeps its
  // values.
  for (const Case& c : {Case{"manual", false, 2, "restarted"}, Case{"", false, 1, "restarted"},
                        Case{"check", false, 1, "restarted"}, Case{"unsure", false, 1, "unsure"},
                        Case{"manual", true, 2, "unsure"}, Case{"manual", false, 0, "manual"},
                        Case{"", true, 0, ""}}) {
    // The repeated id does no harm, as only the number of items matters here.
    records::List list = list_of(std::vector<std::string>(c.items, "x"), c.paused, c.sending).list;
    normalise_loaded(list);
    EXPECT_EQ(list.paused, c.now) << c.paused << c.sending << c.items;
    // The flag is cleared as soon as there are items, because the doubt is then held by `paused`.
    // With no items it stays as it was.
    EXPECT_EQ(list.sending, c.sending && c.items == 0);
  }
}

// `clock` must stay above `q`: members are built in the order they are declared, and `q` is built
// from the clock.
class QueueFiles : public ::testing::Test {
 protected:
  base::SystemClock clock;
  QueueHost q{clock};
};

TEST_F(QueueFiles, TheFileIsCompactWithEveryField) {
  auto entry = queue_registry_entry(*q.host, "abc");
  // The file name holds the id as the hex of its bytes: a, b, c are 61, 62, 63. An id can
  // therefore put no special character into the path.
  EXPECT_EQ(entry->path, q.home.home() / "queue-616263.json");
  // Nothing has been saved for this id yet, and loading it still succeeds.
  auto locked = run(load_queue(entry));
  ASSERT_TRUE(locked) << locked.error().message;
  QueueList list;
  records::Target target = target_in();
  Key device{};
  // Setting only the last byte shows in the text below that the key is written as 32 numbers in
  // their own order.
  device[31] = 9;
  target.device = device;
  list.list.items.push_back({"m1", "run \"it\"", {"/u/a.png"}, target});
  list.list.paused = "manual";
  ASSERT_TRUE(run(save_queue(entry, list)));
  // The list was given no revision; the save makes one and leaves it in the slot, so the expected
  // text has to be built from there.
  std::string revision = entry->slot->list.revision;
  EXPECT_EQ(revision.size(), 32u);
  std::string key = "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,9]";
  // The comparison is exact, so field order and the lack of spaces count. Fields the test never
  // set, such as `topic` and `managed_codex`, are written out too.
  EXPECT_EQ(read_file(entry->path),
            R"({"revision":")" + revision +
                R"(","items":[{"id":"m1","text":"run \"it\"","paths":["/u/a.png"],"target":{"agent":"claude",)"
                R"("cwd":"/w","session":"s1","topic":"","managed_codex":false,"since":5,"device":)" +
                key + R"(}}],"paused":"manual","sending":false})");
  struct stat seen {};
  ASSERT_EQ(::stat(entry->path.c_str(), &seen), 0);
  // Only the owner may read or write the file. The mask drops the file type bits from the mode.
  EXPECT_EQ(seen.st_mode & 0777, 0600u);
  ASSERT_TRUE(run(save_queue(entry, *entry->slot)));
  EXPECT_NE(entry->slot->list.revision, revision) << "every save makes a new revision";
}

TEST_F(QueueFiles, AFullQueueIsRefusedAtItsBoundary) {
  auto entry = queue_registry_entry(*q.host, "aaaa0001");
  ASSERT_TRUE(run(load_queue(entry)));
  QueueList list;
  list.list.revision = std::string(32, '0');
  list.list.items.push_back({"m1", "", {}, target_in()});
  std::size_t base = queue_file_text(list.list).size();
  // An x needs no escape in JSON, so each adds exactly one byte. If the file took 300 bytes with
  // empty text, this text would be the limit less 300, and the file lands right on the limit.
  list.list.items[0].text = std::string(kMaxQueueFile - base, 'x');
  ASSERT_TRUE(run(save_queue(entry, list)));
  EXPECT_EQ(fs::file_size(entry->path), kMaxQueueFile);
  std::string saved_revision = entry->slot->list.revision;
  // One byte over the limit is enough for a refusal; the slot and the file must both keep the
  // earlier save.
  list.list.items[0].text += 'x';
  auto full = run(save_queue(entry, list));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message, "the queue is full");
  EXPECT_EQ(entry->slot->list.revision, saved_revision) << "a failed save changes nothing";
  EXPECT_EQ(fs::file_size(entry->path), kMaxQueueFile);
}

TEST_F(QueueFiles, ARestartReadsTheFileBackNormalised) {
  std::string id = q.create();
  auto entry = queue_registry_entry(*q.host, id);
  ASSERT_TRUE(run(load_queue(entry)));
  QueueList list;
  list.list.items.push_back({"m1", "one", {}, target_in()});
  list.list.items.push_back({"m2", "two", {}, target_in()});
  list.list.paused = "manual";
  ASSERT_TRUE(run(save_queue(entry, list)));
  std::string before = entry->slot->list.revision;

  // A second host on the same home stands for the daemon after a restart.
  base::SystemClock later_clock;
  // Opened on the same home folder, so the new host has just the files to go by and none of the
  // first host's memory.
  auto sessions = open_sessions(q.home.paths(), later_clock);
  ASSERT_TRUE(sessions);
  auto restarted = new_host_context(std::move(*sessions), std::nullopt);
  // `q` sends its requests to whatever host it holds, so the new one is put in its place. The swap
  // at the end gives the first one back before `later_clock` goes out of scope, since `q` outlives
  // this test body.
  std::swap(q.host, restarted);
  // Passing a revision asks for the list only if it has changed since. The load has made a new
  // one, so the old revision gets the full list.
  auto listed = q.queue(id, "list", "", "", before);
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(listed->at("paused"), "restarted");
  EXPECT_EQ(item_ids(*listed), (std::vector<std::string>{"m1", "m2"}));
  EXPECT_NE(listed->at("revision"), json::value(before)) << "a load makes a new revision";
  std::string now = std::string(listed->at("revision").as_string());
  // With the current revision the answer is null: nothing has changed.
  EXPECT_TRUE(q.queue(id, "list", "", "", now)->is_null());
  // A client that still holds the revision from before the restart can't change the queue until it
  // has read the list again.
  auto stale = q.queue(id, "pause", "", "", before);
  EXPECT_EQ(stale.error().message, kChanged);
  std::swap(q.host, restarted);
}

TEST_F(QueueFiles, LoadFailuresLeaveTheFileAlone) {
  std::string id = q.create();
  write_file(q.queue_file(id), "{not json");
  // The second round shows that a failed load is not remembered as an empty queue, which a later
  // save could then write over the file.
  for (int i = 0; i < 2; ++i) {
    auto listed = q.queue(id, "list");
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().message, "cannot read saved queue");
  }
  EXPECT_EQ(read_file(q.queue_file(id)), "{not json");
  std::string other = q.create();
  // A directory in the file's place makes the reading itself fail, not the parsing, and that error
  // names the path.
  fs::create_directories(q.queue_file(other));
  auto unreadable = q.queue(other, "list");
  ASSERT_FALSE(unreadable);
  EXPECT_NE(unreadable.error().message.find(q.queue_file(other).string()), std::string::npos)
      << unreadable.error().message;
}

// The same fixture under its own suite name, for tests that go through the whole `queue`
// operation.
class QueueOp : public QueueFiles {};

TEST_F(QueueOp, AddIsIdempotentAndLeavesAReceipt) {
  std::string id = q.create();
  auto first = q.queue(id, "add", "m1", "run the tests");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(item_ids(*first), std::vector<std::string>{"m1"});
  EXPECT_EQ(first->at("paused"), "");
  EXPECT_EQ(first->at("sending"), false);
  // The client sees three fields of an item; the target stays inside the daemon. Without
  // attachments `paths` is an empty string.
  EXPECT_EQ(first->at("items").at(0), json::parse(R"({"id":"m1","paths":"","text":"run the tests"})"));
  auto again = q.queue(id, "add", "m1", "run the tests");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first) << "the same add twice gives the same list";
  // The id is still in the queue with other text, so this is a conflict and not a retry.
  EXPECT_EQ(q.queue(id, "add", "m1", "another text").error().message, kChanged);

  // The parts are joined with single NUL characters, because a string literal with NULs inside
  // would be cut at the first one when made into a string.
  std::string message = std::string("queue") + '\0' + "" + '\0' + "run the tests";
  Receipt receipt = receipt_for(q.home.home(), id, "m1", message);
  EXPECT_EQ(read_file(receipt.path).size(), 32u) << "committed";

  // Once the item has left the queue its receipt still answers a retry.
  std::string revision = std::string(again->at("revision").as_string());
  ASSERT_TRUE(q.queue(id, "cancel", "m1", "", revision));
  // The retry succeeds but must not queue the message again, so the list stays empty.
  auto retried = q.queue(id, "add", "m1", "run the tests");
  ASSERT_TRUE(retried);
  EXPECT_EQ(item_ids(*retried), std::vector<std::string>{});
  // The item is gone from the queue, so now the receipt finds the different text, and the error
  // differs from the one given while m1 was still queued.
  EXPECT_EQ(q.queue(id, "add", "m1", "another text").error().message, "check the terminal before sending again");
}

TEST_F(QueueOp, AFailedSaveFreesTheId) {
  std::string id = q.create();
  // Loads the queue while its path is still free. Otherwise the directory made next would fail the
  // load, and the save under test would never be reached.
  ASSERT_TRUE(q.queue(id, "list"));
  fs::create_directories(q.queue_file(id) / "in-the-way");
  auto added = q.queue(id, "add", "m1", "hello");
  ASSERT_FALSE(added);
  EXPECT_NE(added.error().message.find(q.queue_file(id).string()), std::string::npos) << added.error().message;
  fs::remove_all(q.queue_file(id));
  // The same id is accepted again, so the failed add has left behind neither an item nor a receipt
  // that blocks it.
  auto retried = q.queue(id, "add", "m1", "hello");
  ASSERT_TRUE(retried) << retried.error().message;
  EXPECT_EQ(item_ids(*retried), std::vector<std::string>{"m1"});
}

TEST_F(QueueOp, ErrorTexts) {
  std::string agent = q.create();
  std::string shell = q.create("shell");
  fs::path uploads = q.home.home() / "uploads";
  fs::create_directories(uploads);
  write_file(uploads / "kept.png", "x");
  // The operation takes attachments as the text of a JSON array, so the paths are serialised
  // first.
  std::string kept = json::serialize(json::array{(uploads / "kept.png").string()});
  std::string gone = json::serialize(json::array{(uploads / "gone.png").string()});
  struct Case {
    std::string term, action, once, text, paths, error;
  };
  // Every row is refused, so the agent's queue is still empty at the last row, and that is why its
  // resume fails. The rows can share the id m1 because a refused add does not use it up.
  const std::vector<Case> cases = {
      {"nothere1", "list", "", "", "", "the terminal was closed"},
      {shell, "add", "m1", "hello", "", "the queue belongs to another conversation"},
      {agent, "add", "m1", "/compact", "", "only normal messages can be queued"},
      {agent, "add", "", "hello", "", "invalid queue id"},
      {agent, "add", "m1", "hello", "[1]", "invalid attachments"},
      {agent, "add", "m1", "hello", gone, "an attachment is no longer available on this computer"},
      {agent, "resume", "", "", "", std::string(kChanged)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action + " " + c.text);
    auto answer = q.queue(c.term, c.action, c.once, c.text, "", c.paths);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, c.error);
  }
  // Empty text is accepted because there is an attachment. It also lands at index 0, which shows
  // that none of the refused adds got in.
  auto with_file = q.queue(agent, "add", "m2", "", "", kept);
  ASSERT_TRUE(with_file) << with_file.error().message;
  EXPECT_EQ(with_file->at("items").at(0).at("paths"), json::value((uploads / "kept.png").string()));
}

TEST_F(QueueOp, KillTakesTheQueueAndTheReceipts) {
  // The failing round comes last because it leaves a directory where state.json belongs.
  for (bool state_saves : {true, false}) {
    SCOPED_TRACE(state_saves ? "saved" : "state.json cannot be written");
    std::string id = q.create();
    ASSERT_TRUE(q.queue(id, "add", "m1", "hello"));
    ASSERT_TRUE(fs::exists(q.queue_file(id)));
    // Only the folder that holds the receipts is wanted, so the message can be empty.
    fs::path receipts = receipt_for(q.home.home(), id, "m1", "").path.parent_path();
    ASSERT_TRUE(fs::exists(receipts));
    fs::path state = q.home.home() / "state.json";
    if (!state_saves) {
      fs::remove(state);
      // A directory with something in it can't be replaced by a file, so writing the state fails.
      fs::create_directories(state / "in-the-way");
    }
    records::Request kill;
    kill.op = "kill";
    kill.term = id;
    auto killed = run(dispatch_op(kill, q.host, false));
    EXPECT_EQ(killed.ok(), state_saves);
    if (!state_saves) {
      // `rfind` from position 0 finds a match only at the start, so this checks the beginning of
      // the message and leaves the system's reason open.
      EXPECT_EQ(killed.error().message.rfind("cannot write " + state.string(), 0), 0u) << killed.error().message;
    }
    // The queue file must be gone once the kill returns, even when it returns an error. The
    // receipts may go a little later, so they are polled for.
    EXPECT_FALSE(fs::exists(q.queue_file(id)));
    EXPECT_TRUE(eventually([&] { return !fs::exists(receipts); }));
    // The terminal counts as closed in both rounds, although the second kill reported a failure.
    EXPECT_EQ(q.queue(id, "list").error().message, "the terminal was closed");
  }
}

}  // namespace
}  // namespace corvanel::daemon::testing
