#include "daemon/records/terms.hpp"

#include <algorithm>

#include "daemon/records/codec.hpp"

namespace corvanel::records {

// The Term's keys stand beside `preset` in one object: `preset` is read at
// once, every other member is kept as text and read as the Term when the
// object has closed, so that the Term's errors are placed at its end.
template <>
struct Json<StoredTerm> {
  static bool read(Reader& r, StoredTerm& out) {
    if (!open(r, '{', "struct StoredTerm")) return false;
    std::vector<Collected> members;
    bool first = true, more, seen_preset = false;
    std::string_view key;
    for (;;) {
      if (!r.next_key(first, more, key)) return false;
      if (!more) break;
      if (key == "preset") {
        if (seen_preset) return duplicate_field(r, key);
        seen_preset = true;
        if (!r.colon() || !Json<std::optional<Preset>>::read(r, out.preset)) return false;
      } else {
        Collected& member = members.emplace_back();
        member.key = key;
        if (!r.colon() || !r.capture(member.raw)) return false;
      }
    }
    close(r);
    return read_collected(r, members, out.term, r.offset());
  }

  static void write(Writer& w, const StoredTerm& t) {
    w.begin_object();
    write_fields(w, t.term);
    if (t.preset) {
      w.key("preset");
      Json<Preset>::write(w, *t.preset);
    }
    w.end_object();
  }
};

Result<std::vector<StoredTerm>> read_state(std::string_view text) {
  return read<std::vector<StoredTerm>>(text);
}

std::string write_state(std::vector<StoredTerm> terms) {
  std::stable_sort(terms.begin(), terms.end(), [](const StoredTerm& a, const StoredTerm& b) {
    return a.term.created_at < b.term.created_at;
  });
  return write_pretty(terms);
}

}  // namespace corvanel::records

CORVANEL_RECORD_IO(corvanel::records::Term);
CORVANEL_RECORD_IO(corvanel::records::Preset);
CORVANEL_RECORD_IO(corvanel::records::StoredTerm);
CORVANEL_RECORD_IO(std::vector<corvanel::records::StoredTerm>);
