/*
 * Turns port rows into JSON, one object for each row.
 */
#include "daemon/requests/port_rows.hpp"

namespace corvanel::daemon {

boost::json::object port_row_value(const PortRow& row) {
  boost::json::object value;
  // Boost.JSON keeps insertion order, so the order of these assignments is the order of the keys.
  value["page"] = row.page;
  value["port"] = row.port;
  value["program"] = row.program;
  if (!row.title.empty()) value["title"] = row.title;
  return value;
}

boost::json::array port_rows_value(std::vector<PortRow> rows) {
  boost::json::array values;
  values.reserve(rows.size());
  for (const PortRow& row : rows) values.emplace_back(port_row_value(row));
  return values;
}

}  // namespace corvanel::daemon
