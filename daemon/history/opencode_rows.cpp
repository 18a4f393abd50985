/*
 * Follows one opencode conversation in the database and turns it into chat rows.
 * read_opencode_conversation is the entry: it picks a session through pick_opencode_session,
 * compares its stamp with the one in the view, and only when they differ reads the parts and the
 * last message. The database may hold an older table layout (session, message, part) and a newer
 * one (session_v2, session_message, session_part, session_inbox). The SQL for each gives its
 * columns the same names, so opencode_part_row serves both, and last_message_note needs only a
 * flag. The view keeps the stamp and rows between passes.
 */
#include "daemon/history/opencode_rows.hpp"

#include <set>

#include <boost/json.hpp>

#include "core/ascii.hpp"
#include "daemon/history/diff_text.hpp"
#include "daemon/history/json_get.hpp"
#include "daemon/history/read_conversation.hpp"

namespace corvanel::history {
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// json_extract gives JSON true as the SQL integer 1, so flags arrive as numbers. A missing or null
// value is not one.
bool is_one(const json::value* value) { return integer(value) == 1; }

// Counts lines inside SQL, over the full text. For "a\nb\n" the trimmed "a\nb" has length 3 and
// "ab" without line feeds 2, so 3 - 2 + 1 = 2. Text made only of line feeds counts 0.
constexpr std::string_view kLineCount =
    "case when {c} is null then null when rtrim({c}, char(10)) = '' then 0 else "
    "length(rtrim({c}, char(10))) - length(replace(rtrim({c}, char(10)), char(10), '')) + 1 end";

std::string line_count_of(std::string_view column) {
  std::string out(kLineCount);
  // The search restarts at the beginning after each replacement, so `column` must not itself
  // contain "{c}" or this would not end.
  for (std::size_t at; (at = out.find("{c}")) != std::string::npos;) out.replace(at, 3, column);
  return out;
}

// The inner select takes the newest ?2 parts, and the outer one puts them back into reading order.
// Long fields are cut in SQL so that large outputs are not carried into memory, while `more` is
// counted from the uncut content. The column aliases are the keys opencode_part_row reads;
// renaming one here makes that field read as missing.
std::string older_rows_sql() {
  auto d = [](std::string_view path) { return "json_extract(p.data, '$." + std::string(path) + "')"; };
  auto cut = [&](std::string_view path, int n) { return "substr(" + d(path) + ", 1, " + std::to_string(n) + ")"; };
  return "select * from (select p.id as id, m.time_created as at, json_extract(m.data, '$.role') as role, " +
         d("type") + " as type, " + cut("text", 24008) + " as text, " + d("synthetic") + " as synthetic, " +
         d("ignored") + " as ignored, " + d("tool") + " as tool, " + d("state.status") + " as status, " +
         cut("state.title", 300) + " as title, " + cut("state.output", 3008) + " as output, " +
         cut("state.error", 3008) + " as error, " + cut("state.input.command", 300) + " as command, " +
         cut("state.input.filePath", 300) + " as file, " + cut("state.input.pattern", 300) + " as pattern, " +
         cut("state.input.description", 300) + " as description, " + cut("state.input.questions[0].question", 300) +
         " as asked, " + cut("state.metadata.diff", 8000) + " as diff, " + cut("state.input.content", 8000) +
         " as content, " + d("state.metadata.exists") + " as existed, coalesce(" + d("state.metadata.filediff.additions") +
         ", " + line_count_of(d("state.input.content")) + ") as more, coalesce(" +
         d("state.metadata.filediff.deletions") +
         ", 0) as less from part p join message m on m.id = p.message_id where m.session_id = ?1 and " + d("type") +
         " in ('text', 'tool') order by m.time_created desc, p.id desc limit ?2) order by at, id";
}

// Gathers four sources into one shape before extracting: user messages, rows of session_part,
// content stored inside an assistant message, and waiting inbox entries. The result has the
// columns of older_rows_sql except `at`, `title`, `synthetic` and `ignored`, which then read as
// missing. Where the metadata does not say whether a file existed, an output beginning with
// "Created" marks it as new, and anything else as existing.
std::string newer_rows_sql() {
  auto d = [](std::string_view path) { return "json_extract(data, '$." + std::string(path) + "')"; };
  auto cut = [](std::string expr, int n) { return "substr(" + expr + ", 1, " + std::to_string(n) + ")"; };
  // Rows sort by `seq`, then `n`. User texts use -1 for `n`, and inbox entries add 9e15 to their
  // number so that they come after the stored messages. An id such as "m1:2" joins the message and
  // the part's ordinal, so it stays the same from one read to the next.
  return "with entries(id, seq, n, role, data) as ("
         "select m.id, m.seq, -1, 'user', json_object('type', 'text', 'text', json_extract(m.data, '$.text')) "
         "from session_message m where m.session_id = ?1 and m.type = 'user' "
         "union all select p.message_id || ':' || p.ordinal, m.seq, p.ordinal, 'assistant', "
         "json_set(p.data, '$.type', p.type) from session_part p join session_message m on m.id = p.message_id "
         "where m.session_id = ?1 and p.type in ('text', 'tool') "
         "union all select m.id || ':' || c.key, m.seq, c.key, 'assistant', c.value "
         "from session_message m, json_each(m.data, '$.content') c where m.session_id = ?1 and m.type = 'assistant' "
         "and json_extract(c.value, '$.type') in ('text', 'tool') "
         "union all select 'inbox-' || i.enqueued_seq, 9e15 + i.enqueued_seq, -1, 'user', "
         "json_object('type', 'text', 'text', json_extract(i.payload, '$.text')) from session_inbox i "
         "where i.session_id = ?1) "
         "select id, role, " +
         d("type") + " as type, " + cut(d("text"), 24008) + " as text, " + d("name") + " as tool, " +
         d("state.status") + " as status, " + cut(d("state.content[0].text"), 3008) + " as output, " +
         cut(d("state.error.message"), 3008) + " as error, " + cut(d("state.input.command"), 300) + " as command, " +
         cut("coalesce(" + d("state.input.path") + ", " + d("state.input.filePath") + ")", 300) + " as file, " +
         cut(d("state.input.pattern"), 300) + " as pattern, " + cut(d("state.input.description"), 300) +
         " as description, " + cut(d("state.input.questions[0].question"), 300) + " as asked, " +
         cut("coalesce(" + d("state.metadata.files[0].patch") + ", " + d("state.metadata.diff") + ")", 8000) +
         " as diff, " + cut(d("state.input.content"), 8000) + " as content, coalesce(" + d("state.metadata.exists") +
         ", case when substr(coalesce(" + d("state.content[0].text") +
         ", ''), 1, 7) = 'Created' then 0 else 1 end) as existed, coalesce(" + d("state.metadata.files[0].additions") +
         ", " + d("state.metadata.filediff.additions") + ", " + line_count_of(d("state.input.content")) +
         ") as more, coalesce(" + d("state.metadata.files[0].deletions") + ", " +
         d("state.metadata.filediff.deletions") +
         ", 0) as less from (select * from entries order by seq desc, n desc limit ?2) order by seq, n";
}

// `shown` counts the parts that can become rows, which lets last_message_note tell a turn that
// ended silently from one with an answer. `error` falls back to the error's name when there is no
// message.
const std::string kOlderLastMessage =
    "select m.id as id, json_extract(m.data, '$.role') as role, json_extract(m.data, '$.time.completed') as done, "
    "json_extract(m.data, '$.error.name') as failure, json_extract(m.data, '$.error.data.statusCode') as answered, "
    "substr(coalesce(json_extract(m.data, '$.error.data.message'), json_extract(m.data, '$.error.name'), ''), 1, "
    "3000) as error, (select count(*) from part p where p.message_id = m.id and json_extract(p.data, '$.type') in "
    "('text', 'tool')) as shown from message m where m.session_id = ?1 order by m.time_created desc, m.id desc limit 1";

// Same columns as the older query, with `type` in place of `role`. Parts may be in session_part or
// inside the message, so `shown` adds both counts.
const std::string kNewerLastMessage =
    "select m.id as id, m.type as type, json_extract(m.data, '$.time.completed') as done, "
    "json_extract(m.data, '$.error.type') as failure, json_extract(m.data, '$.error.status') as answered, "
    "substr(coalesce(json_extract(m.data, '$.error.message'), json_extract(m.data, '$.error.type'), ''), 1, 3000) "
    "as error, (select count(*) from session_part p where p.message_id = m.id and p.type in ('text', 'tool')) + "
    "(select count(*) from json_each(m.data, '$.content') c where json_extract(c.value, '$.type') in ('text', "
    "'tool')) as shown from session_message m where m.session_id = ?1 and m.type in ('user', 'assistant') "
    "order by m.seq desc limit 1";

// Makes a closing row only for an assistant message that has an error, or that is completed with
// nothing to show. A message still being written has no `done` and gives no note. The "ended-"
// prefix of the id is relied on by read_opencode_conversation, which lets such rows disappear.
std::optional<ChatRow> last_message_note(const json::value& message, bool older) {
  if (str(message, older ? "role" : "type") != "assistant") return std::nullopt;
  const std::string_view error = str(message, "error");
  const json::value* done = member(message, "done");
  const bool silent = done != nullptr && !done->is_null() && integer(member(message, "shown")) == 0;
  if (error.empty() && !silent) return std::nullopt;
  std::string id = "ended-" + std::string(str(message, "id"));
  const std::string_view failure = str(message, "failure");
  const bool unauthorized = integer(member(message, "answered")) == 401;
  if (older) {
    if (error.empty()) return note_row(std::move(id), "no-answer", "The agent ended its turn without an answer.");
    // An error named for authentication, or an answer with status 401, becomes a "login" note;
    // others carry no kind.
    const bool login = failure == "ProviderAuthError" || unauthorized;
    return note_row(std::move(id), login ? "login" : "", clean_and_cut(error, kToolTextLimit));
  }
  // Tested before the general error case, so that a stopped turn reads as an interruption and not
  // as a failure.
  if (failure == "aborted") return note_row(std::move(id), "interrupted", "Interrupted");
  if (failure.empty()) return note_row(std::move(id), "no-answer", "The agent ended its turn without an answer.");
  const bool login = unauthorized || failure.find("auth") != std::string_view::npos;
  return note_row(std::move(id), login ? "login" : "", clean_and_cut(error, kToolTextLimit));
}

// Finds the latest updated session matching the condition, with a stamp that changes when its
// content does. Here 12 parts, a newest part update of 1700 and 3 completed messages give
// "12:1700:3". `at` is the newest message's time, by which pick_opencode_session chooses between
// layouts. The condition is pasted in as SQL, so values belong in its parameters, and it must name
// the session table `s`.
std::string pick_sql(bool older, const std::string& condition, bool bounded) {
  if (older)
    return "select s.id as id, (select count(*) from part p join message m on m.id = p.message_id where "
           "m.session_id = s.id) || ':' || coalesce((select max(p.time_updated) from part p join message m on "
           "m.id = p.message_id where m.session_id = s.id), 0) || ':' || (select count(*) from message m where "
           "m.session_id = s.id and json_extract(m.data, '$.time.completed') is not null) as stamp, "
           "coalesce((select max(m.time_created) from message m where m.session_id = s.id), 0) as at "
           "from session s where " +
           condition +
           (bounded ? " and exists (select 1 from message m where m.session_id = s.id and m.time_created >= ?1)" : "") +
           " order by s.time_updated desc limit 1";
  // The newer stamp also covers the newest message update, since content may be stored in the
  // message itself, and the number of inbox entries.
  return "select s.id as id, (select count(*) from session_part p join session_message m on m.id = p.message_id "
         "where m.session_id = s.id) || ':' || coalesce((select max(p.time_updated) from session_part p join "
         "session_message m on m.id = p.message_id where m.session_id = s.id), 0) || ':' || (select count(*) from "
         "session_message m where m.session_id = s.id) || ':' || coalesce((select max(m.time_updated) from "
         "session_message m where m.session_id = s.id), 0) || ':' || (select count(*) from session_inbox i where "
         "i.session_id = s.id) as stamp, coalesce((select max(m.time_created) from session_message m where "
         "m.session_id = s.id), 0) as at from session_v2 s where " +
         condition +
         (bounded ? " and exists (select 1 from session_message m where m.session_id = s.id and m.time_created >= ?1)"
                  : "") +
         " order by s.time_updated desc limit 1";
}

// The condition's placeholders start at ?2 when ?1 is the time bound.
SessionCondition numbered(const SessionCondition& condition, int first) {
  SessionCondition out{condition.sql, condition.params};
  std::string sql;
  // The condition stands before ?1 in the statement, and a bare "?" takes the next free number, so
  // its first one would become ?1 as well. From 2 on, "in (?, ?)" turns into "in (?2, ?3)". Each
  // '?' is replaced, even inside a quoted literal, so conditions may use it only as a placeholder.
  int next = first;
  for (char c : condition.sql) {
    if (c == '?')
      sql += "?" + std::to_string(next++);
    else
      sql += c;
  }
  out.sql = sql;
  return out;
}

bool names_regular_file(const fs::path& path) {
  // A missing or unreadable path gives false instead of throwing; a link to a regular file counts
  // as one.
  std::error_code ec;
  return fs::is_regular_file(fs::status(path, ec));
}

}  // namespace

// Gives no row for blank, synthetic or ignored text, for a user text that is wholly a system
// notice, and for types other than text and tool.
std::optional<ChatRow> opencode_part_row(const json::value& part) {
  const std::string_view type = str(part, "type");
  const std::string id(str(part, "id"));
  if (type == "text") {
    const std::string_view text = str(part, "text");
    if (is_blank(text) || is_one(member(part, "synthetic")) || is_one(member(part, "ignored"))) return std::nullopt;
    if (str(part, "role") != "user") return text_row(id, "agent", text);
    auto said = opencode_user_text(text);
    if (!said) return std::nullopt;
    return text_row(id, "user", *said);
  }
  if (type != "tool") return std::nullopt;
  const std::string_view tool = str(part, "tool");
  std::string_view detail;
  // The first of these with text describes the call; the order is the preference.
  for (auto key : {"title", "file", "pattern", "description"}) {
    detail = str(part, key);
    if (!detail.empty()) break;
  }
  const std::string_view command = str(part, "command"), asked = str(part, "asked");
  std::string title;
  if ((tool == "shell" || tool == "bash") && !command.empty())
    title = "$ " + std::string(command);
  else if (tool == "question" && !asked.empty())
    title = std::string(asked);
  else
    title = std::string(tool) + " " + std::string(detail);
  // Without a detail the title would end in the joining space.
  title = std::string(trim_end(title));
  const std::string_view status = str(part, "status");
  // A status other than "error" or "completed", or none at all, stays "running" without text.
  std::string_view text, state = "running";
  if (status == "error") {
    state = "failed";
    text = str(part, "error");
  } else if (status == "completed") {
    state = "ok";
    text = str(part, "output");
    if (text.size() > 20 && text.starts_with("(no output, exit code")) text = {};
  }
  ChatRow row = tool_row(id, title, text, state);
  const std::string_view file = str(part, "file");
  if ((tool == "edit" || tool == "write" || tool == "patch" || tool == "multiedit" || tool == "apply_patch") &&
      !file.empty()) {
    row.files = {std::string(file)};
    // A running or failed edit names its file but shows no diff, since the change may not have
    // taken place.
    if (state == "ok") {
      Diff diff;
      append_unified_diff(diff, str(part, "diff"));
      // A newly written file has all its content as added lines. A missing `existed` counts as new
      // too.
      if (tool == "write" && !is_one(member(part, "existed"))) whole_file_hunk(diff, '+', str(part, "content"));
      const auto more = whole_number(member(part, "more")), less = whole_number(member(part, "less"));
      // The SQL cut the diff and content to 8000 characters, so counts taken from the text can be
      // too low. If a 500-line write keeps only 200 lines after the cut, whole_file_hunk counts
      // 200 and `more` corrects it to 500. Both numbers are needed, or the counted ones stay.
      if (!diff.text.empty() && more && less) {
        diff.added = *more;
        diff.removed = *less;
      }
      attach_diff(row, diff);
    }
  }
  return row;
}

boost::asio::awaitable<Result<std::optional<OpencodePick>>> pick_opencode_session(fs::path database,
                                                                                  SessionCondition condition,
                                                                                  std::uint64_t since) {
  // A `since` of 0 means no time bound, and the condition may then use ?1 itself.
  const bool bounded = since != 0;
  const SessionCondition cond = numbered(condition, bounded ? 2 : 1);
  std::vector<OpencodeQuery> queries;
  // Newer first: found[0] below is the newer layout and found[1] the older.
  for (bool older : {false, true}) {
    OpencodeQuery query{pick_sql(older, cond.sql, bounded), {}};
    if (bounded) query.params.emplace_back(static_cast<std::int64_t>(std::min<std::uint64_t>(since, INT64_MAX)));
    for (const auto& p : cond.params) query.params.push_back(p);
    queries.push_back(std::move(query));
  }
  auto results = co_await query_opencode_db(std::move(database), std::move(queries));
  std::optional<json::value> found[2];
  for (int i = 0; i < 2; ++i) {
    // A layout whose tables do not exist comes back as null, not as an error, so a database with
    // just one layout passes here.
    if (!results[i].ok()) co_return results[i].error();
    const auto* rows = results[i]->if_array();
    if (rows != nullptr && !rows->empty()) found[i] = rows->front();
  }
  auto pick_of = [](const json::value& row, bool older) {
    const json::value* stamp = member(row, "stamp");
    return OpencodePick{std::string(str(row, "id")),
                        stamp != nullptr && stamp->is_string() ? std::string(text_of(stamp))
                        : stamp != nullptr                     ? json::serialize(*stamp)
                                                               : std::string(),
                        older};
  };
  if (!found[0] && !found[1]) co_return std::optional<OpencodePick>();
  if (!found[1]) co_return std::optional(pick_of(*found[0], false));
  if (!found[0]) co_return std::optional(pick_of(*found[1], true));
  const auto older_at = whole_number(member(*found[1], "at"));
  const auto newer_at = whole_number(member(*found[0], "at"));
  // The older layout wins only with a strictly later message. On equal times, or without a time of
  // its own, it yields to the newer one.
  const bool older_wins = older_at && (!newer_at || *newer_at < *older_at);
  co_return std::optional(older_wins ? pick_of(*found[1], true) : pick_of(*found[0], false));
}

boost::asio::awaitable<ConversationRead> read_opencode_conversation(ConversationView& view, ConversationHint hint,
                                                                    fs::path database) {
  const std::string no_text = no_conversation_text("opencode");
  auto not_yet = [&] {
    ConversationRead read = no_conversation_result(view, no_text);
    read.why = "not-yet";
    return read;
  };
  auto failed = [&](std::string error) {
    // Rows already shown are kept: an empty result leaves them and the old stamp in place, so the
    // next pass tries again.
    if (!view.state.rows.empty()) return ConversationRead{};
    // A write under way is no failure: the next pass reads it.
    if (error == kOpencodeLocked) return not_yet();
    return no_conversation_result(view, std::move(error));
  };
  if (!names_regular_file(database)) co_return not_yet();
  const bool session_usable = ascii::is_simple_id(hint.session);
  const SessionCondition by_id{"s.id = ?", {hint.session}};
  Result<std::optional<OpencodePick>> pick = std::optional<OpencodePick>();
  // A session known to be current is looked up by id alone, with no folder or time bound.
  if (hint.session_current && session_usable) {
    pick = co_await pick_opencode_session(database, by_id, 0);
  } else {
    std::error_code ec;
    // The session may have been recorded under the path as given or with its links resolved, so
    // both are matched. If resolving fails, the given path is used twice.
    fs::path canonical = fs::canonical(hint.cwd, ec);
    if (ec) canonical = hint.cwd;
    SessionCondition by_folder{"s.directory in (?, ?) and s.parent_id is null",
                               {hint.cwd.string(), canonical.string()}};
    std::string excluded;
    // Sessions that belong to other conversations are left out, so that two in the same folder do
    // not pick the same one. Each id adds one "?" and one parameter, after the two folder
    // parameters, which keeps both lists in step.
    for (const auto& other : hint.others) {
      if (!ascii::is_simple_id(other.id)) continue;
      excluded += excluded.empty() ? "?" : ", ?";
      by_folder.params.emplace_back(other.id);
    }
    if (!excluded.empty()) by_folder.sql += " and s.id not in (" + excluded + ")";
    pick = co_await pick_opencode_session(database, by_folder, hint.since);
    // Only a search that succeeded and found nothing falls back to the hinted session; an error is
    // reported as it is.
    if (pick.ok() && !pick->has_value() && session_usable) pick = co_await pick_opencode_session(database, by_id, 0);
  }
  if (!pick.ok()) co_return failed(pick.error().message);
  if (!pick->has_value()) co_return not_yet();
  const OpencodePick found = **pick;
  view.database = OpencodeDatabase{database, found.older};
  bool reset = follow_record(view, found.id);
  if (found.stamp != view.stamp) {
    // A negative limit means no limit in SQLite, so a view that starts over is read in full.
    // Otherwise the newest 600 parts are enough to bring it up to date.
    const std::int64_t limit = reset ? -1 : 600;
    std::vector<OpencodeQuery> queries;
    queries.push_back({found.older ? older_rows_sql() : newer_rows_sql(), {found.id, limit}});
    queries.push_back({found.older ? kOlderLastMessage : kNewerLastMessage, {found.id}});
    auto results = co_await query_opencode_db(database, std::move(queries));
    // Both results are checked before any row is put, so a failure in the second does not leave a
    // half-updated state.
    for (const auto& r : results)
      if (!r.ok()) co_return failed(r.error().message);
    std::vector<ChatRow> rows;
    if (const auto* parts = results[0]->if_array())
      for (const auto& part : *parts)
        if (auto row = opencode_part_row(part)) rows.push_back(std::move(*row));
    if (const auto* last = results[1]->if_array(); last != nullptr && !last->empty())
      if (auto note = last_message_note(last->front(), found.older)) rows.push_back(std::move(*note));
    // The views point into the ids in `rows`, so they may be used only until the rows are moved
    // out below.
    std::set<std::string_view> read_ids;
    for (const auto& row : rows) read_ids.insert(row.id);
    // Missing rows mean something only if this read reaches back to the first shown row. With 700
    // shown and 600 read, the oldest 100 are absent merely because of the limit. When the first is
    // present, a shown row that is not in the read has gone from the record.
    if (!view.state.rows.empty() && read_ids.contains(view.state.rows.front().id)) {
      // A turn's end note is made by us, not stored, so it may be gone from
      // a later read without the conversation having changed.
      for (const auto& shown : view.state.rows) {
        if (shown.id.starts_with("ended-") || read_ids.contains(shown.id)) continue;
        // This replaces the rows being looped over, so the loop has to be left at once. The rows
        // just read then fill the new state.
        view.state = new_conversation_state();
        reset = true;
        break;
      }
    }
    for (auto& row : rows) put_row(view.state, std::move(row));
    // Set last: had a query failed above, the old stamp would make the next pass read again.
    view.stamp = found.stamp;
  }
  co_return changed_rows_result(view, reset, "opencode");
}

}  // namespace corvanel::history
