#pragma once
// The answer to a control request, `{"re": id, "ok": true, "data": ...}` or
// `{"re": id, "ok": false, "error": "..."}`, written compact with the keys of
// every object in byte order; and the rule that brings an answer within one
// multiplexer message for clients that cannot join pieces.

#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/json/value.hpp>

#include "core/result.hpp"

namespace corvanel::daemon {

// What an operation gives: its data, or the error text the client sees.
using OpResult = Result<boost::json::value>;

inline constexpr std::size_t kReplyLimit = 60000;

boost::json::value make_answer(std::uint64_t id, OpResult result);

// The answer as text of at most kReplyLimit bytes: a text `data` keeps its
// end, a list `data` its first items, an object `data` its largest member
// shortened (marked "cut" or "more"); what cannot be shortened becomes the
// error "the answer is too long".
std::string fit_reply(boost::json::value reply);

// Compact text with sorted keys.
std::string json_text(const boost::json::value& value);

}  // namespace corvanel::daemon
