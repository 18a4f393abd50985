// A terminal's queue file: the worked example byte for byte, the target's
// defaults written back explicitly, the device key's exact length, and the
// file's name.
#include <gtest/gtest.h>

#include "daemon/records/json.hpp"
#include "daemon/records/queue.hpp"
#include "daemon/records/tests/support.hpp"

namespace corvanel::records {
namespace {

using testing::column_of;
using testing::error_of;
using testing::golden;

// Checks a queue list by reading it from a golden file or from hand-built text and comparing
// fields, written bytes or error texts. The two text builders work together: one makes a JSON
// array of numbers, the other places it as the device key of a one-item list. Since the text after
// the key is fixed, column_of can find the expected error position by searching for it, so no
// column has to be counted by hand.
std::string bytes(int n, int value = 7) {
  std::string out = "[";
  // Only the last number takes `value`: bytes(3, 9) gives [7,7,9]. A bad value therefore sits at
  // the end, next to the closing bracket that the searches look for.
  for (int i = 0; i < n; ++i) out += (i ? "," : "") + std::to_string(i == n - 1 ? value : 7);
  return out + "]";
}

// `device` is pasted in as raw JSON, without quoting. What follows it starts with `}}]`, closing
// target, item and list; changing that breaks the column_of patterns below.
std::string with_device(const std::string& device) {
  return R"({"revision":"r","items":[{"id":"i","text":"t","paths":["/u/a.png"],"target":)"
         R"({"agent":"codex","cwd":"/w","session":"s","topic":"","since":3,"device":)" +
         device + "}}],\"paused\":\"manual\",\"sending\":true}";
}

TEST(Queue, WorkedExampleRoundTrips) {
  std::string text = golden("queue.json");
  auto list = read<List>(text);
  ASSERT_TRUE(list.ok()) << list.error().message;
  ASSERT_EQ(list->items.size(), 1u);
  EXPECT_EQ(list->items[0].text, "run the tests, then \"commit\"");
  EXPECT_EQ(list->items[0].target.device, std::nullopt);
  EXPECT_EQ(write_compact(*list), text);
}

TEST(Queue, TargetDefaultsAreWrittenBack) {
  auto list = read<List>(
      R"({"revision":"r","items":[{"id":"i","text":"t","paths":[],"target":{"agent":"claude","cwd":"/w",)"
      R"("session":"","topic":"","since":0,"extra":1}}],"paused":"","sending":false})");
  ASSERT_TRUE(list.ok()) << list.error().message;
  // `managed_codex` and `device` were absent from the text but are written as false and null,
  // while the unknown `extra` is gone.
  EXPECT_EQ(write_compact(list->items[0].target),
            R"({"agent":"claude","cwd":"/w","session":"","topic":"","managed_codex":false,"since":0,"device":null})");
}

TEST(Queue, DeviceKeyIsExactly32Bytes) {
  auto list = read<List>(with_device(bytes(32, 255)));
  ASSERT_TRUE(list.ok()) << list.error().message;
  ASSERT_TRUE(list->items[0].target.device.has_value());
  // 255 is the largest value that fits a u8, and index 31 the last place.
  EXPECT_EQ((*list->items[0].target.device)[31], 255);
  EXPECT_NE(write_compact(*list).find(bytes(32, 255)), std::string::npos);

  std::string short_key = with_device(bytes(31));
  // A wrong length is reported at the key's own closing bracket, where the pattern begins.
  EXPECT_EQ(error_of<List>(short_key), "invalid length 31, expected an array of length 32 at line 1 column " +
                                           column_of(short_key, "]}}]"));
  std::string long_key = with_device(bytes(33));
  EXPECT_EQ(error_of<List>(long_key),
            "invalid length 33, expected an array of length 32 at line 1 column " + column_of(long_key, "]}}]"));
  // The length is right here, so the value itself fails, at the 6 that ends 256.
  std::string big = with_device(bytes(32, 256));
  EXPECT_EQ(error_of<List>(big),
            "invalid value: integer `256`, expected u8 at line 1 column " + column_of(big, "6]}}]"));
}

TEST(Queue, RequiredFieldsAndPositionalForms) {
  EXPECT_EQ(error_of<List>(R"({"revision":"r","items":[],"paused":""})"),
            "missing field `sending` at line 1 column 39");
  EXPECT_EQ(error_of<List>(R"(["r",[],""])"), "invalid length 3, expected struct List with 4 elements at line 1 column 11");
  EXPECT_EQ(error_of<List>(R"(["r",[["i","t",[]]],"",false])"),
            "invalid length 3, expected struct Item with 4 elements at line 1 column 18");
  // Four elements are given, yet the length is 5: the fifth field, `managed_codex`, has a default
  // and is passed over, and `since`, the sixth, is the first that must be there.
  EXPECT_EQ(error_of<List>(R"(["r",[["i","t",[],["claude","/w","s","t"]]],"",false])"),
            "invalid length 5, expected struct Target with 7 elements at line 1 column 41");
  // Six elements suffice, because only `device` is left and it may be absent.
  auto positional = read<List>(R"(["r",[["i","t",[],["claude","/w","s","t",true,9]]],"",false])");
  ASSERT_TRUE(positional.ok()) << positional.error().message;
  EXPECT_TRUE(positional->items[0].target.managed_codex);
  EXPECT_EQ(positional->items[0].target.since, 9u);
  EXPECT_EQ(error_of<List>(R"({"revision":"r","items":[],"paused":"","sending":false,"items":[]})"),
            "duplicate field `items` at line 1 column 62");
}

TEST(Queue, FileNameIsTheHexOfTheIdText) {
  // The id's characters are encoded, not the number they spell: `0` becomes 30, `c` becomes 63,
  // `4` becomes 34.
  EXPECT_EQ(queue_file_name("0c41a9e2"), "queue-3063343161396532.json");
}

}  // namespace
}  // namespace corvanel::records
