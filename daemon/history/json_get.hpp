#pragma once
// Lenient reads of agent records: a missing member, or one of another type,
// reads as empty text, false, or no value.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include <boost/json/value.hpp>

namespace corvanel::history {

// The member `key` when `value` is an object that has it.
inline const boost::json::value* member(const boost::json::value& value, std::string_view key) {
  const auto* object = value.if_object();
  return object != nullptr ? object->if_contains(key) : nullptr;
}
inline const boost::json::value* member(const boost::json::value* value, std::string_view key) {
  return value != nullptr ? member(*value, key) : nullptr;
}

// Follows a path of object keys.
inline const boost::json::value* at_path(const boost::json::value& value,
                                         std::initializer_list<std::string_view> keys) {
  const boost::json::value* at = &value;
  for (auto key : keys) {
    at = member(at, key);
    if (at == nullptr) return nullptr;
  }
  return at;
}

inline std::string_view text_of(const boost::json::value* value) {
  if (value == nullptr || !value->is_string()) return {};
  const auto& s = value->get_string();
  return {s.data(), s.size()};
}
inline std::string_view str(const boost::json::value& value, std::string_view key) {
  return text_of(member(value, key));
}
// An object would be copied into a temporary value and the view left dangling.
std::string_view str(const boost::json::object&, std::string_view) = delete;
const boost::json::value* member(const boost::json::object&, std::string_view) = delete;

inline bool is_true(const boost::json::value* value) { return value != nullptr && value->is_bool() && value->get_bool(); }

// A JSON integer that is not negative.
inline std::optional<std::uint64_t> whole_number(const boost::json::value* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_uint64()) return value->get_uint64();
  if (value->is_int64() && value->get_int64() >= 0) return static_cast<std::uint64_t>(value->get_int64());
  return std::nullopt;
}

// Any JSON integer.
inline std::optional<std::int64_t> integer(const boost::json::value* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_int64()) return value->get_int64();
  if (value->is_uint64() && value->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(value->get_uint64());
  return std::nullopt;
}

}  // namespace corvanel::history
