#pragma once
// The records of a terminal's message queue file: one List of Items, each
// with the Target conversation it is meant for. The file is written
// compact, in the home folder under queue_file_name(the terminal's id).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "daemon/records/fields.hpp"
#include "daemon/records/json.hpp"

namespace corvanel::records {

struct Target {
  // "claude", "codex" or "opencode".
  std::string agent;
  std::string cwd;
  std::string session;
  std::string topic;
  bool managed_codex = false;
  std::uint64_t since = 0;
  // The public key of the device that added the item or last resumed the queue.
  std::optional<std::array<std::uint8_t, 32>> device;

  friend bool operator==(const Target&, const Target&) = default;
  static constexpr std::string_view record_name = "Target";
  static constexpr auto fields() {
    return std::tuple{
        field("agent", &Target::agent),
        field("cwd", &Target::cwd),
        field("session", &Target::session),
        field("topic", &Target::topic),
        field("managed_codex", &Target::managed_codex).or_default(),
        field("since", &Target::since),
        field("device", &Target::device).or_default(),
    };
  }
};

struct Item {
  // Chosen by the client: 1 to 256 bytes.
  std::string id;
  std::string text;
  // Attached files in the home folder's uploads.
  std::vector<std::string> paths;
  Target target;

  friend bool operator==(const Item&, const Item&) = default;
  static constexpr std::string_view record_name = "Item";
  static constexpr auto fields() {
    return std::tuple{
        field("id", &Item::id),
        field("text", &Item::text),
        field("paths", &Item::paths),
        field("target", &Item::target),
    };
  }
};

struct List {
  // 32 lower-case hex digits, new at every load and save.
  std::string revision;
  // The next one to send first.
  std::vector<Item> items;
  // Why sending is paused: "", "manual", "restarted", "unsure" or "check".
  std::string paused;
  bool sending = false;

  friend bool operator==(const List&, const List&) = default;
  static constexpr std::string_view record_name = "List";
  static constexpr auto fields() {
    return std::tuple{
        field("revision", &List::revision),
        field("items", &List::items),
        field("paused", &List::paused),
        field("sending", &List::sending),
    };
  }
};

// "queue-" and the hex of the id's bytes, then ".json": 0c41a9e2 gives
// "queue-3063343161396532.json".
std::string queue_file_name(std::string_view term_id);

}  // namespace corvanel::records
