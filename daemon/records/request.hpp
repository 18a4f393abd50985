#pragma once
// The control request: one flat record for every operation a client sends
// on a control stream. `op` names the operation; every other field is
// optional, takes its default when absent, and is read only by the
// operations that need it. Only `past_cursor` tells absence apart.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/result.hpp"
#include "daemon/records/fields.hpp"
#include "daemon/records/json.hpp"

namespace corvanel::records {

struct Usize;

struct Request {
  // The client's number for the request, returned as `re`.
  std::uint64_t id = 0;
  // The client takes a reply split into pieces.
  bool parts = false;
  std::string op;
  std::string term;
  std::string name;
  std::string cwd;
  std::string agent;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  std::uint64_t lines = 0;
  bool allow = false;
  std::string path;
  std::string review_cursor;
  std::string resume;
  std::optional<std::string> past_cursor;
  std::string model;
  std::string target;
  std::string effort;
  std::string permission;
  std::string anchor;
  std::string token;
  std::string subscription;
  std::string os;
  bool detail = false;
  std::string lang;
  std::uint64_t asked = 0;
  std::string mark;
  bool away = false;
  std::string text;
  std::string once;
  std::string action;
  std::string revision;
  // The attachment paths as the JSON text of an array of strings.
  std::string paths;
  std::uint32_t choice = 0;
  std::string label;
  std::string key;
  std::string menu_id;

  friend bool operator==(const Request&, const Request&) = default;
  static constexpr std::string_view record_name = "Request";
  static constexpr auto fields() {
    using R = Request;
    // Writers leave out what holds its default, except the id and the operation.
    auto f = [](std::string_view key, auto member) { return field(key, member).or_default().omit_default(); };
    return std::tuple{
        field("id", &R::id).or_default(),
        f("parts", &R::parts),
        field("op", &R::op).or_default(),
        f("term", &R::term),
        f("name", &R::name),
        f("cwd", &R::cwd),
        f("agent", &R::agent),
        f("cols", &R::cols),
        f("rows", &R::rows),
        field<Usize>("lines", &R::lines).or_default().omit_default(),
        f("allow", &R::allow),
        f("path", &R::path),
        f("reviewCursor", &R::review_cursor),
        f("resume", &R::resume),
        f("pastCursor", &R::past_cursor),
        f("model", &R::model),
        f("target", &R::target),
        f("effort", &R::effort),
        f("permission", &R::permission),
        f("anchor", &R::anchor),
        f("token", &R::token),
        f("subscription", &R::subscription),
        f("os", &R::os),
        f("detail", &R::detail),
        f("lang", &R::lang),
        f("asked", &R::asked),
        f("mark", &R::mark),
        f("away", &R::away),
        f("text", &R::text),
        f("once", &R::once),
        f("action", &R::action),
        f("revision", &R::revision),
        f("paths", &R::paths),
        f("choice", &R::choice),
        f("label", &R::label),
        f("key", &R::key),
        f("menuId", &R::menu_id),
    };
  }
};

// One control message, the joined pieces of one request.
Result<Request> parse_request(std::string_view bytes);

}  // namespace corvanel::records
