// machines.json's bytes and its strict reading, and the entries the page lists.

#include <gtest/gtest.h>

#include "desktop/src/remote/machine.hpp"

namespace corvanel::desktop {
namespace {

// The first machine leaves grant, grantUntil and owner unset and the second leaves deviceKey
// unset, so the expected text pins that an unset optional field gets no key at all, whereas an
// empty relays list is still written, as [].
TEST(MachinesFile, GoldenBytes) {
  std::vector<Machine> machines = {
      {.id = "paired-1", .name = "Den", .relays = {"wss://r1", "wss://r2"}, .dialToken = "d1", .hostKey = "aa",
       .deviceKey = "bb"},
      {.id = "p2", .name = "Work", .relays = {}, .dialToken = "d2", .hostKey = "cc", .grant = "0f", .grantUntil = 1700000000,
       .owner = "https://acct.example\nada@example.com"},
  };
  EXPECT_EQ(machines_text(machines),
            "[\n"
            "  {\n"
            "    \"id\": \"paired-1\",\n"
            "    \"name\": \"Den\",\n"
            "    \"relays\": [\n"
            "      \"wss://r1\",\n"
            "      \"wss://r2\"\n"
            "    ],\n"
            "    \"dialToken\": \"d1\",\n"
            "    \"hostKey\": \"aa\",\n"
            "    \"deviceKey\": \"bb\"\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"p2\",\n"
            "    \"name\": \"Work\",\n"
            "    \"relays\": [],\n"
            "    \"dialToken\": \"d2\",\n"
            "    \"hostKey\": \"cc\",\n"
            "    \"grant\": \"0f\",\n"
            "    \"grantUntil\": 1700000000,\n"
            "    \"owner\": \"https://acct.example\\nada@example.com\"\n"
            "  }\n"
            "]");
  EXPECT_EQ(machines_text({}), "[]");
  // The second owner holds a line break, which stands in the file as the escape \n, so the way
  // back also proves that unescaping restores the field exactly.
  auto back = read_machines_text(machines_text(machines));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, machines);
}

TEST(MachinesFile, StrictReading) {
  // Holds the five required keys without the braces, so that a case can append a key, such as a
  // second name, before closing the object.
  const std::string base = R"("id":"a","name":"n","relays":[],"dialToken":"d","hostKey":"k")";
  // A null optional key counts as unset and an unknown key is skipped with its whole value.
  // Writing the result again drops both.
  auto nulls = read_machines_text("[{" + base + R"(,"grant":null,"other":{"x":1}}])");
  ASSERT_TRUE(nulls.ok()) << nulls.error().message;
  EXPECT_FALSE((*nulls)[0].grant);
  EXPECT_FALSE((*nulls)[0].grantUntil);
  EXPECT_EQ(machines_text(*nulls), machines_text({Machine{.id = "a", .name = "n", .dialToken = "d", .hostKey = "k"}}));

  struct Case {
    const char* name;
    std::string text;
  };
  // Leniency about null and unknown keys does not reach these. The second owner is refused
  // although the first was only null, since the key itself occurs twice.
  const Case unreadable[] = {
      {"no host key", R"([{"id":"a","name":"n","relays":[],"dialToken":"d"}])"},
      {"text after the list", "[{" + base + "}] x"},
      {"a key twice", "[{" + base + R"(,"name":"m"}])"},
      {"an optional key twice", "[{" + base + R"(,"owner":null,"owner":"o"}])"},
      {"not a list", "{" + base + "}"},
  };
  for (const auto& c : unreadable) EXPECT_FALSE(read_machines_text(c.text).ok()) << c.name;
}

TEST(MachinesFile, EntriesForThePage) {
  EXPECT_EQ(serialize_machine_entry({"team.T.M.1.viewer.H", "Acme / Box"}), R"({"id":"team.T.M.1.viewer.H","name":"Acme / Box"})");
  EXPECT_EQ(machine_entries_json({{"a", "A"}, {"b", "B"}}), R"([{"id":"a","name":"A"},{"id":"b","name":"B"}])");
  EXPECT_EQ(machine_entries_json({}), "[]");
}

}  // namespace
}  // namespace corvanel::desktop
