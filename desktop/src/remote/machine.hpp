#pragma once
// Machine: one remote computer this desktop keeps, as machines.json holds
// it (fields in the file's key order), and MachineEntry, the kept computer
// as the page lists it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/result.hpp"
#include "daemon/records/fields.hpp"

namespace corvanel::desktop {

struct Machine {
  std::string id;
  std::string name;
  std::vector<std::string> relays;  // the preferred one first
  std::string dialToken;
  std::string hostKey;
  // This desktop's private key for a paired computer, when no secret store is used.
  std::optional<std::string> deviceKey;
  // The account's grant for a personal computer taken from the account.
  std::optional<std::string> grant;
  std::optional<std::uint64_t> grantUntil;
  // The account that added it: the service address, a line feed, the e-mail.
  std::optional<std::string> owner;

  friend bool operator==(const Machine&, const Machine&) = default;
  static constexpr std::string_view record_name = "Machine";
  static constexpr auto fields() {
    using records::field;
    return std::tuple{field("id", &Machine::id),
                      field("name", &Machine::name),
                      field("relays", &Machine::relays),
                      field("dialToken", &Machine::dialToken),
                      field("hostKey", &Machine::hostKey),
                      field("deviceKey", &Machine::deviceKey).omit_default(),
                      field("grant", &Machine::grant).omit_default(),
                      field("grantUntil", &Machine::grantUntil).omit_default(),
                      field("owner", &Machine::owner).omit_default()};
  }
};

struct MachineEntry {
  std::string id;
  std::string name;

  friend bool operator==(const MachineEntry&, const MachineEntry&) = default;
  static constexpr std::string_view record_name = "MachineEntry";
  static constexpr auto fields() {
    using records::field;
    return std::tuple{field("id", &MachineEntry::id), field("name", &MachineEntry::name)};
  }
};

// The text of machines.json: indented by two spaces, absent fields left out.
std::string machines_text(const std::vector<Machine>& machines);
// Strict: a key given twice in one object makes the whole text unreadable.
Result<std::vector<Machine>> read_machines_text(std::string_view text);

// {"id":...,"name":...}, compact.
std::string serialize_machine_entry(const MachineEntry& entry);
// A compact JSON array of them; "[]" when empty.
std::string machine_entries_json(const std::vector<MachineEntry>& entries);

}  // namespace corvanel::desktop
