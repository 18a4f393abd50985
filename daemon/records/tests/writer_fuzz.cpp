// Writes values made from any bytes (texts need not be UTF-8, numbers take
// any bit pattern) and reads the text back: every text the writer emits
// must read, and give the values with their texts decoded lossily.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "core/fuzz/fuzz_input.hpp"
#include "core/utf8.hpp"
#include "daemon/records/json.hpp"
#include "daemon/records/terms.hpp"

namespace {

using corvanel::fuzz::check;
using corvanel::fuzz::Input;
namespace records = corvanel::records;
namespace utf8 = corvanel::utf8;

std::string text(Input& in) {
  auto bytes = in.take(in.byte() % 24);
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::uint64_t u64(Input& in) { return std::uint64_t(in.u32()) << 32 | in.u32(); }

boost::json::value make_value(Input& in, int depth) {
  switch (in.byte() % (depth < 12 ? 8 : 6)) {
    case 0: return nullptr;
    case 1: return (in.byte() & 1) != 0;
    case 2: return static_cast<std::int64_t>(u64(in));
    case 3: return u64(in);
    case 4: {
      std::uint64_t bits = u64(in);
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return d;
    }
    case 5: return boost::json::string(text(in));
    case 6: {
      boost::json::array array;
      for (int n = in.byte() % 5; n > 0; --n) array.push_back(make_value(in, depth + 1));
      return array;
    }
    default: {
      boost::json::object object;
      for (int n = in.byte() % 5; n > 0; --n) {
        std::string key = text(in);
        object[key] = make_value(in, depth + 1);
      }
      return object;
    }
  }
}

// What a written value reads back as: texts decoded lossily, numbers with
// no JSON form as null, and of keys that decode alike the one written last
// (keys go out in byte order).
boost::json::value read_back(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::double_:
      if (!std::isfinite(v.get_double())) return nullptr;
      return v;
    case boost::json::kind::string: return boost::json::string(utf8::decode_lossy(v.get_string()));
    case boost::json::kind::array: {
      boost::json::array out;
      for (const auto& e : v.get_array()) out.push_back(read_back(e));
      return out;
    }
    case boost::json::kind::object: {
      std::vector<const boost::json::key_value_pair*> members;
      for (const auto& m : v.get_object()) members.push_back(&m);
      std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->key() < b->key(); });
      boost::json::object out;
      for (const auto* m : members) out[utf8::decode_lossy(m->key())] = read_back(m->value());
      return out;
    }
    default: return v;
  }
}

records::StoredTerm make_term(Input& in) {
  records::StoredTerm stored;
  records::Term& t = stored.term;
  for (std::string* field : {&t.id, &t.name, &t.cwd, &t.agent, &t.agent_session, &t.last_session, &t.last_topic}) {
    *field = text(in);
  }
  t.created_at = u64(in);
  t.marked = (in.byte() & 1) != 0;
  if (in.byte() & 1) stored.preset = records::Preset{text(in), text(in), text(in)};
  return stored;
}

records::StoredTerm lossy(records::StoredTerm stored) {
  records::Term& t = stored.term;
  for (std::string* field : {&t.id, &t.name, &t.cwd, &t.agent, &t.agent_session, &t.last_session, &t.last_topic}) {
    *field = utf8::decode_lossy(*field);
  }
  if (stored.preset) {
    for (std::string* field : {&stored.preset->model, &stored.preset->effort, &stored.preset->permission}) {
      *field = utf8::decode_lossy(*field);
    }
  }
  return stored;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  boost::json::value value = make_value(in, 0);
  boost::json::value expected = read_back(value);
  for (const std::string& written : {records::write_compact(value), records::write_pretty(value)}) {
    check(utf8::is_valid(written));
    auto back = records::read<boost::json::value>(written);
    check(back.ok() && *back == expected);
  }

  std::vector<records::StoredTerm> terms;
  for (int n = in.byte() % 3; n > 0; --n) terms.push_back(make_term(in));
  auto state = records::read_state(records::write_state(terms));
  check(state.ok() && state->size() == terms.size());
  // The file holds the terminals oldest first; equal times keep their order.
  std::stable_sort(terms.begin(), terms.end(),
                   [](const auto& a, const auto& b) { return a.term.created_at < b.term.created_at; });
  for (std::size_t i = 0; i < terms.size(); ++i) check((*state)[i] == lossy(terms[i]));
  return 0;
}
