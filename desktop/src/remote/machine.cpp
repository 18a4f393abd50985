/*
 * Turns machine records into JSON and back by the fields() each record type declares, pretty for
 * the kept file and compact for the page, with no state of its own.
 */
#include "desktop/src/remote/machine.hpp"

#include "daemon/records/codec.hpp"

namespace corvanel::desktop {

std::string machines_text(const std::vector<Machine>& machines) { return records::write_pretty(machines); }

Result<std::vector<Machine>> read_machines_text(std::string_view text) {
  return records::read<std::vector<Machine>>(text);
}

std::string serialize_machine_entry(const MachineEntry& entry) { return records::write_compact(entry); }

std::string machine_entries_json(const std::vector<MachineEntry>& entries) { return records::write_compact(entries); }

}  // namespace corvanel::desktop
