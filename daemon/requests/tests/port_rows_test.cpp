// The rows of the "ports" reply as devices receive them.
#include "daemon/requests/port_rows.hpp"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

namespace corvanel::daemon {
namespace {

TEST(PortRows, KeysInByteOrderAndTheTitleOnlyWhenFound) {
  struct Case {
    PortRow row;
    std::string json;
  };
  // An empty title drops the key altogether instead of sending an empty string. The last row shows
  // that quotes are escaped while é goes out as plain UTF-8.
  std::vector<Case> cases = {
      {{3000, "node", "Vite App", true}, R"({"page":true,"port":3000,"program":"node","title":"Vite App"})"},
      {{65535, "python3", "", false}, R"({"page":false,"port":65535,"program":"python3"})"},
      {{0, "", "", false}, R"({"page":false,"port":0,"program":""})"},
      {{8080, "srv", "a \"quoted\" \u00E9", true}, R"({"page":true,"port":8080,"program":"srv","title":"a \"quoted\" é"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(boost::json::serialize(port_row_value(c.row)), c.json);
}

TEST(PortRows, OneObjectPerRowInListOrder) {
  // Port 9 stands before port 1 on purpose: a sort by port would swap the rows and fail here. An
  // empty list gives an empty array, not null.
  auto rows = port_rows_value({{9, "b", "", false}, {1, "a", "t", true}});
  EXPECT_EQ(boost::json::serialize(rows),
            R"([{"page":false,"port":9,"program":"b"},{"page":true,"port":1,"program":"a","title":"t"}])");
  EXPECT_EQ(boost::json::serialize(port_rows_value({})), "[]");
}

}  // namespace
}  // namespace corvanel::daemon
