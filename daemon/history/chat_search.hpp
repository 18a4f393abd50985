#pragma once
// A row's whole text read again from its record line, the search for a
// query in a row's texts, and the search of a conversation view that the
// chat stream answers, bounded in time.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "daemon/history/chat_row.hpp"
#include "daemon/history/conversation_view.hpp"
#include "daemon/history/opencode_db.hpp"

namespace corvanel::history {

struct SearchHit {
  std::string left;
  std::string found;
  std::string right;
  std::size_t count = 0;
};

// Each character in its simple Unicode lower case.
std::string lower_each(std::string_view text);

// `query` is already in lower case and not empty.
std::optional<SearchHit> find_in_texts(const std::vector<std::string_view>& texts, std::string_view query);

// The row's whole text from the parsed Claude Code or Codex record line that
// holds it; nothing unless it continues what the row shows.
std::optional<std::string> row_full_text(const ChatRow& row, const boost::json::value& line);

// The full text of an opencode row from the stored part (or message) it
// was made from; nothing unless it continues what the row shows.
std::optional<std::string> opencode_row_full_text(const ChatRow& row, const boost::json::value& part);

// The cut opencode rows a search fetches at once.
inline constexpr std::size_t kOpencodeBatch = 12;
// One query for the stored records of the followed conversation's rows
// with these ids; every value bound, in both table layouts.
OpencodeQuery opencode_records_query(const OpencodeDatabase& database, std::string_view session,
                                     const std::vector<std::string>& ids);

struct SearchRequest {
  std::string query;
  std::uint64_t request = 0;
  std::optional<std::uint64_t> before;
};

inline constexpr std::size_t kSearchHits = 24;
// A search that has not reached its end by then answers with what it has.
inline constexpr std::chrono::milliseconds kSearchBudget{2000};

// The page answering the search; blocking (reads the followed record file).
std::string search_view(const ConversationView& view, const SearchRequest& request,
                        std::chrono::steady_clock::duration budget = kSearchBudget);

// Messages the device sends on a chat stream.
std::optional<SearchRequest> parse_search(const boost::json::value& message);
bool is_more(const boost::json::value& message);

}  // namespace corvanel::history
