/*
 * Finds or makes terminal records and runs the status rules under the table's lock. The free
 * functions return copies or flags, so no reference into the map outlives the lock. Storing a
 * status goes through `of`, which makes a missing record, while answers and acknowledgements go
 * through `find` and leave an unknown terminal unknown. The methods of TerminalRecords take no
 * lock themselves; their caller holds it wherever the table is shared.
 */
#include "daemon/context/terminal_record.hpp"

#include <utility>

namespace corvanel::daemon {

std::shared_ptr<base::WatchSender<bool>> TerminalRecord::new_size_hold() {
  // Only the sender is kept; the first receiver ends with this function, and the hold starts as
  // not enlarged.
  auto [sender, receiver] = base::make_watch(false);
  return std::make_shared<base::WatchSender<bool>>(std::move(sender));
}

TerminalRecord& TerminalRecords::of(std::string_view term) {
  auto found = by_id.find(term);
  // The map never moves its entries, so the returned reference survives later inserts and ends
  // only when this record is erased.
  if (found == by_id.end()) found = by_id.emplace(std::string(term), TerminalRecord{}).first;
  return found->second;
}

TerminalRecord* TerminalRecords::find(std::string_view term) {
  auto found = by_id.find(term);
  return found == by_id.end() ? nullptr : &found->second;
}

bool TerminalRecords::first_time(std::string_view term, bool& (*flag)(TerminalRecord&)) {
  bool& raised = flag(of(term));
  // The exchange gives the old value: the first call finds false and returns true, later ones find
  // true and return false until the flag is lowered.
  return !std::exchange(raised, true);
}

TermStatus terminal_status(TerminalTable& table, std::string_view term) {
  std::lock_guard lock(table.mutex);
  TerminalRecord* record = table.value.find(term);
  // An unknown terminal and a record without a status look the same to the caller: both give the
  // default.
  return record != nullptr && record->status ? *record->status : TermStatus{};
}

bool set_terminal_status(TerminalTable& table, std::string_view term, TermStatus status, bool force) {
  std::lock_guard lock(table.mutex);
  return store_status(table.value.of(term).status, std::move(status), force, false);
}

bool store_status_unless_blocked(TerminalTable& table, std::string_view term, std::optional<StatusUpdate> update) {
  // Leaves before `of`, so having nothing to store makes no empty record.
  if (!update) return false;
  std::lock_guard lock(table.mutex);
  return store_status_update(table.value.of(term).status, std::move(update));
}

std::optional<TermStatus> record_status_answer(TerminalTable& table, std::string_view term, const TermStatus& seen,
                                               const std::optional<std::string>& approval) {
  std::lock_guard lock(table.mutex);
  TerminalRecord* record = table.value.find(term);
  // An answer that comes after the terminal was erased must not bring its record back.
  return record != nullptr ? record_answer(record->status, seen, approval) : std::nullopt;
}

bool mark_status_answer_sent(TerminalTable& table, std::string_view term, std::uint64_t updated_at,
                             std::string_view approval) {
  std::lock_guard lock(table.mutex);
  TerminalRecord* record = table.value.find(term);
  return record != nullptr && mark_answer_sent(record->status, updated_at, approval);
}

bool acknowledge_finished_status(TerminalTable& table, std::string_view term) {
  std::lock_guard lock(table.mutex);
  TerminalRecord* record = table.value.find(term);
  return record != nullptr && acknowledge_finished(record->status);
}

void insert_terminal_status(TerminalTable& table, std::string_view term, TermStatus status) {
  std::lock_guard lock(table.mutex);
  // Overwrites what is there without asking the rules of `store_status`.
  table.value.of(term).status = std::move(status);
}

std::map<std::string, TermStatus> snapshot_statuses(TerminalTable& table) {
  std::lock_guard lock(table.mutex);
  std::map<std::string, TermStatus> out;
  for (const auto& [id, record] : table.value.by_id) {
    // Records without a status are left out, so the result can be smaller than the table.
    if (record.status) out.emplace(id, *record.status);
  }
  return out;
}

}  // namespace corvanel::daemon
