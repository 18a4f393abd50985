/*
 * Reads the status record from JSON text, either alone or as one member of a surrounding object.
 * The field lists in the header drive the decoding through the records reader, and AwakeCodec
 * handles the one field with two accepted forms. Failures are kept in the reader, which the
 * callers turn into the returned error.
 */
#include "device/local_status.hpp"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "daemon/records/codec.hpp"

namespace corvanel::device {

namespace json = boost::json;

struct AwakeCodec {
  static bool read(records::Reader& r, Awake& v) {
    int c = r.peek_token();
    if (c == '"') return records::Json<Awake>::name(r, v);
    if (c != '{') return r.invalid_type("string or map");
    json::value whole;
    if (!r.read_any(whole)) return false;
    const json::object& object = whole.get_object();
    // Both {} and {"off":null,"working":null} are refused here, so taking the first member below
    // is valid.
    if (object.size() != 1) return r.fail_here("invalid value: map, expected map with a single key");
    const auto& [key, value] = *object.begin();
    constexpr auto names = records::enum_names(Awake{});
    std::size_t i = 0;
    while (i < names.size() && names[i] != key) ++i;
    if (i == names.size()) {
      return r.fail_here("unknown variant `" + std::string(key) + "`, expected " + records::one_of(names));
    }
    if (!value.is_null()) {
      // The reader's own words for what stands there instead.
      std::string text = json::serialize(value);
      // The value is known not to be null, so this read is made only for the message it leaves
      // behind.
      records::Reader inner(text);
      (void)inner.read_null("unit");
      return r.fail_here(inner.message());
    }
    // The index found serves as the enum value, so enum_names must list the names in value order
    // from 0.
    v = static_cast<Awake>(i);
    return true;
  }
};

Result<Local> read_local(std::string_view text) { return records::read<Local>(text); }

namespace {

bool read_member(records::Reader& r, std::string_view member, Local& out) {
  if (!records::open(r, '{', "a map")) return false;
  bool first = true, more, found = false;
  std::string_view key;
  for (;;) {
    if (!r.next_key(first, more, key)) return false;
    if (!more) break;
    if (key != member) {
      if (!r.colon() || !r.skip()) return false;
      continue;
    }
    // Checked before the value is read, so a second copy cannot overwrite the first.
    if (found) return records::duplicate_field(r, member);
    found = true;
    if (!r.colon() || !records::Json<Local>::read(r, out)) return false;
  }
  records::close(r);
  return found || r.fail_here("missing field `" + std::string(member) + "`");
}

}  // namespace

Result<Local> read_local_in(std::string_view message, std::string_view member) {
  records::Reader r(message);
  Local local;
  if (!read_member(r, member, local) || !r.finish()) return r.error();
  return local;
}

}  // namespace corvanel::device
