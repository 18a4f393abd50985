#pragma once
// The rows of the "ports" reply: one JSON object per listening port, keys
// in byte order, the title only when the scan found one.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

namespace corvanel::daemon {

struct PortRow {
  std::uint16_t port = 0;
  // The program that listens on the port.
  std::string program;
  // The page title found for the port; may be empty.
  std::string title;
  // Set by the scan; rows with it are listed first.
  bool page = false;
  friend bool operator==(const PortRow&, const PortRow&) = default;
};

boost::json::object port_row_value(const PortRow& row);

// One object per row, in list order.
boost::json::array port_rows_value(std::vector<PortRow> rows);

}  // namespace corvanel::daemon
