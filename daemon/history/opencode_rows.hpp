#pragma once
// opencode's conversation as chat rows: which conversation a terminal
// shows, whether it changed since the last read (a change stamp), and its
// newest parts and last message read into the view.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/fwd.hpp>

#include "core/result.hpp"
#include "daemon/history/conversation_view.hpp"
#include "daemon/history/opencode_db.hpp"

namespace corvanel::history {

// One flat part object of the rows query as a row, or nothing.
std::optional<ChatRow> opencode_part_row(const boost::json::value& part);

struct OpencodePick {
  std::string id;
  std::string stamp;
  bool older = false;
};

// The condition on the sessions table `s`, with its bound values.
struct SessionCondition {
  std::string sql;
  std::vector<SqlValue> params;
};

boost::asio::awaitable<Result<std::optional<OpencodePick>>> pick_opencode_session(std::filesystem::path database,
                                                                                  SessionCondition condition,
                                                                                  std::uint64_t since);

boost::asio::awaitable<ConversationRead> read_opencode_conversation(ConversationView& view, ConversationHint hint,
                                                                    std::filesystem::path database);

}  // namespace corvanel::history
