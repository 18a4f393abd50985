/*
 * Builds the JSON of terminal rows and keeps a row list sorted as rows are appended one by one.
 */
#include "daemon/serving/term_rows.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <utility>

namespace corvanel::daemon {

namespace json = boost::json;

namespace {

// Whether `a` orders after `b`.
bool orders_after(const TermRow& a, const TermRow& b) {
  int rank_a = records::attention_rank(a.status.state);
  int rank_b = records::attention_rank(b.status.state);
  // Attention decides first; creation time only breaks a tie, with the newer terminal in front.
  if (rank_a != rank_b) return rank_a < rank_b;
  return a.term.created_at < b.term.created_at;
}

}  // namespace

json::value term_value(const records::Term& term) { return json::parse(records::write_compact(term)); }

json::value term_rows_value(const std::vector<TermRow>& rows) {
  json::array list;
  list.reserve(rows.size());
  for (const TermRow& row : rows) {
    json::object value = term_value(row.term).as_object();
    value["running"] = row.running;
    value["dead"] = row.dead;
    value["exitStatus"] = row.exit_status;
    value["liveCwd"] = row.live_cwd;
    value["command"] = row.command;
    value["status"] = status_json(row.status);
    if (row.chat) value["chat"] = *row.chat;
    if (!row.topic.empty()) value["topic"] = row.topic;
    list.push_back(std::move(value));
  }
  return list;
}

void sort_rows_insert_tail(std::vector<TermRow>& rows) {
  // At equal rank, appending created_at 20 to 30, 10 swaps it past 10 and stops at 30, giving 30,
  // 20, 10. Full ties stay put, and lists of zero or one row skip the loop.
  for (std::size_t i = rows.size(); i > 1 && orders_after(rows[i - 2], rows[i - 1]); --i) {
    std::swap(rows[i - 2], rows[i - 1]);
  }
}

}  // namespace corvanel::daemon
