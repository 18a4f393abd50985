#pragma once
// The codecs that turn declared fields (fields.hpp) into reading and
// writing: one Json<T> per kind of value, with
//   static bool read(Reader&, T&);      // false with the reader's failure set
//   static void write(Writer&, const T&);
// Only the source files that define records include this header; everyone
// else uses json.hpp.

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "daemon/records/fields.hpp"
#include "daemon/records/json.hpp"
#include "daemon/records/reader.hpp"
#include "daemon/records/writer.hpp"

namespace corvanel::records {

template <class T, class = void>
struct Json;

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
concept Record = requires {
  { T::record_name } -> std::convertible_to<std::string_view>;
  T::fields();
};

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires(E e) { enum_names(e); };

template <class F>
using codec_of = std::conditional_t<std::is_same_v<typename F::codec_type, ByType>,
                                    Json<typename F::member_type>, typename F::codec_type>;

// "invalid length 2, expected struct Grant with 9 elements" and the like.
inline std::string invalid_length(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

template <>
struct Json<std::string> {
  static bool read(Reader& r, std::string& v) { return r.read_string(v); }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <>
struct Json<bool> {
  static bool read(Reader& r, bool& v) { return r.read_bool(v); }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

template <class T>
struct Json<T, std::enable_if_t<std::is_unsigned_v<T> && !std::is_same_v<T, bool>>> {
  static constexpr std::string_view type_name = sizeof(T) == 1   ? "u8"
                                                : sizeof(T) == 2 ? "u16"
                                                : sizeof(T) == 4 ? "u32"
                                                                 : "u64";
  static bool read(Reader& r, T& v) {
    std::uint64_t n;
    if (!r.read_unsigned(n, std::numeric_limits<T>::max(), type_name)) return false;
    v = static_cast<T>(n);
    return true;
  }
  static void write(Writer& w, T v) { w.number(static_cast<std::uint64_t>(v)); }
};

// A word-sized count: a u64 that names itself "usize" in errors.
struct Usize {
  static bool read(Reader& r, std::uint64_t& v) {
    return r.read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "usize");
  }
  static void write(Writer& w, std::uint64_t v) { w.number(v); }
};

template <>
struct Json<boost::json::value> {
  static bool read(Reader& r, boost::json::value& v) { return r.read_any(v); }
  static void write(Writer& w, const boost::json::value& v) { w.value(v); }
};

template <class T>
struct Json<std::optional<T>> {
  static bool read(Reader& r, std::optional<T>& v) {
    bool null;
    if (!r.take_null(null)) return false;
    if (null) {
      v.reset();
      return true;
    }
    return Json<T>::read(r, v.emplace());
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) {
      Json<T>::write(w, *v);
    } else {
      w.null();
    }
  }
};

// Opens an array or object after white space, or fails as the reader of `expected` would.
inline bool open(Reader& r, char opening, std::string_view expected) {
  int c = r.peek_token();
  if (c < 0) return r.fail_next("EOF while parsing a value");
  if (c != opening) return r.invalid_type(expected);
  if (!r.enter()) return false;
  r.bump();
  return true;
}

// Takes the `]` or `}` that ended the elements or members.
inline void close(Reader& r) {
  r.bump();
  r.leave();
}

template <class T>
struct Json<std::vector<T>> {
  static bool read(Reader& r, std::vector<T>& v) {
    if (!open(r, '[', "a sequence")) return false;
    v.clear();
    bool first = true, more;
    for (;;) {
      if (!r.next_element(first, more)) return false;
      if (!more) break;
      if (!Json<T>::read(r, v.emplace_back())) return false;
    }
    close(r);
    return true;
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& e : v) {
      w.element();
      Json<T>::write(w, e);
    }
    w.end_array();
  }
};

// What an element past the last of a fixed-size array is: counted into the
// invalid-length error, or, for peers that expect it so, text after the array.
enum class ExtraElements { counted, trailing };

// An array of exactly N elements.
template <class T, std::size_t N, ExtraElements extra = ExtraElements::counted>
struct FixedArray {
  static bool read(Reader& r, std::array<T, N>& v) {
    static const std::string expected = "an array of length " + std::to_string(N);
    if (!open(r, '[', expected)) return false;
    bool first = true, more;
    for (std::size_t i = 0; i < N; ++i) {
      if (!r.next_element(first, more)) return false;
      if (!more) {
        r.bump();
        return r.fail_here(invalid_length(i, expected));
      }
      if (!Json<T>::read(r, v[i])) return false;
    }
    if constexpr (extra == ExtraElements::trailing) {
      if (!r.end_array()) return false;
    } else {
      std::size_t count = N;
      for (;;) {
        if (!r.next_element(first, more)) return false;
        if (!more) break;
        if (!r.skip()) return false;
        ++count;
      }
      r.bump();
      if (count != N) return r.fail_here(invalid_length(count, expected));
    }
    r.leave();
    return true;
  }
  static void write(Writer& w, const std::array<T, N>& v) {
    w.begin_array();
    for (const auto& e : v) {
      w.element();
      Json<T>::write(w, e);
    }
    w.end_array();
  }
};

template <class T, std::size_t N>
struct Json<std::array<T, N>> : FixedArray<T, N> {};

// A map from any text; a member name given twice keeps its later value.
template <class T>
struct Json<std::map<std::string, T>> {
  static bool read(Reader& r, std::map<std::string, T>& v) {
    if (!open(r, '{', "a map")) return false;
    v.clear();
    bool first = true, more;
    std::string_view key;
    for (;;) {
      if (!r.next_key(first, more, key)) return false;
      if (!more) break;
      T& value = (v[std::string(key)] = T{});
      if (!r.colon() || !Json<T>::read(r, value)) return false;
    }
    close(r);
    return true;
  }
  static void write(Writer& w, const std::map<std::string, T>& v) {
    w.begin_object();
    for (const auto& [key, value] : v) {
      w.key(key);
      Json<T>::write(w, value);
    }
    w.end_object();
  }
};

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
template <std::size_t N>
std::string one_of(const std::array<std::string_view, N>& names) {
  std::string out = N > 2 ? "one of " : "";
  for (std::size_t i = 0; i < N; ++i) {
    if (i) out += N == 2 ? " or " : ", ";
    out.append(1, '`').append(names[i]).append(1, '`');
  }
  return out;
}

// An enumeration: its name as a string, or an object whose one key is the
// name and whose value is null.
template <NamedEnum E>
struct Json<E> {
  static bool name(Reader& r, E& v) {
    int c = r.peek_token();
    if (c < 0) return r.fail_next("EOF while parsing a value");
    if (c != '"') return r.invalid_type("variant identifier");
    std::string text;
    if (!r.read_string(text)) return false;
    constexpr auto names = enum_names(E{});
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == text) {
        v = static_cast<E>(i);
        return true;
      }
    }
    return r.fail_here("unknown variant `" + text + "`, expected " + one_of(names));
  }
  static bool read(Reader& r, E& v) {
    int c = r.peek_token();
    if (c == '"') return name(r, v);
    if (c < 0) return r.fail_next("EOF while parsing a value");
    if (c != '{') return r.fail_next("expected value");
    if (!r.enter()) return false;
    r.bump();
    if (!name(r, v) || !r.colon() || !r.read_null("unit")) return false;
    r.leave();
    c = r.peek_token();
    if (c == '}') {
      r.bump();
      return true;
    }
    return r.fail_here(c < 0 ? "EOF while parsing an object" : "expected value");
  }
  static void write(Writer& w, E v) { w.string(enum_names(E{})[static_cast<std::size_t>(v)]); }
};

// Calls fn(field, index) for every field in declared order while it returns true.
template <class T, class Fn>
bool each_field(Fn&& fn) {
  constexpr auto fields = T::fields();
  return std::apply(
      [&](const auto&... f) {
        std::size_t i = 0;
        return (fn(f, i++) && ...);
      },
      fields);
}

template <class F>
constexpr bool positional_default(const F& f) {
  return f.has_default;
}

template <class F>
constexpr bool absent_allowed(const F& f) {
  return f.has_default || is_optional<typename F::member_type>::value;
}

template <class T>
std::string record_expectation() {
  return "struct " + std::string(T::record_name);
}

template <class T>
bool read_missing_check(Reader& r, std::uint64_t seen, std::size_t at) {
  return each_field<T>([&](const auto& f, std::size_t i) {
    if ((seen >> i) & 1 || absent_allowed(f)) return true;
    return r.fail_at(at, "missing field `" + std::string(f.key) + "`");
  });
}

// A key met a second time in one object, placed after the key.
inline bool duplicate_field(Reader& r, std::string_view key) {
  std::string message = "duplicate field `" + std::string(key) + "`";
  r.peek_token();
  return r.fail_here(std::move(message));
}

// Reads the value of `key` into its field; `known` tells whether the record has one.
template <class T>
bool read_member(Reader& r, std::string_view key, T& out, std::uint64_t& seen, bool& known) {
  known = false;
  bool ok = true;
  each_field<T>([&](const auto& f, std::size_t i) {
    if (f.key != key) return true;
    known = true;
    if ((seen >> i) & 1) {
      ok = duplicate_field(r, key);
    } else {
      seen |= std::uint64_t(1) << i;
      ok = r.colon() && codec_of<std::decay_t<decltype(f)>>::read(r, out.*f.member);
    }
    return false;
  });
  return ok;
}

template <class T>
bool read_object(Reader& r, T& out) {
  static_assert(std::tuple_size_v<decltype(T::fields())> <= 64);
  std::uint64_t seen = 0;
  bool first = true, more;
  std::string_view key;
  for (;;) {
    if (!r.next_key(first, more, key)) return false;
    if (!more) break;
    bool known;
    if (!read_member(r, key, out, seen, known)) return false;
    if (!known && (!r.colon() || !r.skip())) return false;
  }
  close(r);
  return read_missing_check<T>(r, seen, r.offset());
}

template <class T>
bool read_positional(Reader& r, T& out) {
  constexpr std::size_t count = std::tuple_size_v<decltype(T::fields())>;
  bool first = true;
  bool ok = each_field<T>([&](const auto& f, std::size_t i) {
    bool more;
    if (!r.next_element(first, more)) return false;
    if (more) return codec_of<std::decay_t<decltype(f)>>::read(r, out.*f.member);
    if (positional_default(f)) return true;
    r.bump();
    return r.fail_here(invalid_length(
        i, record_expectation<T>() + " with " + std::to_string(count) + " elements"));
  });
  if (!ok || !r.end_array()) return false;
  r.leave();
  return true;
}

template <class T>
void write_fields(Writer& w, const T& value) {
  static const T defaults{};
  each_field<T>([&](const auto& f, std::size_t) {
    const auto& member = value.*f.member;
    if (f.omit_when_default) {
      if constexpr (is_optional<std::decay_t<decltype(member)>>::value) {
        if (!member) return true;
      } else {
        if (member == defaults.*f.member) return true;
      }
    }
    w.key(f.key);
    codec_of<std::decay_t<decltype(f)>>::write(w, member);
    return true;
  });
}

template <Record T>
struct Json<T> {
  static bool read(Reader& r, T& out) {
    int c = r.peek_token();
    if (c < 0) return r.fail_next("EOF while parsing a value");
    if (c != '{' && c != '[') return r.invalid_type(record_expectation<T>());
    if (!r.enter()) return false;
    r.bump();
    return c == '{' ? read_object(r, out) : read_positional(r, out);
  }
  static void write(Writer& w, const T& value) {
    w.begin_object();
    write_fields(w, value);
    w.end_object();
  }
};

// One member of an object kept as text for a later reading.
struct Collected {
  std::string key;
  std::string_view raw;
};

// Reads a record from members collected out of an enclosing object, in
// their order; every failure is placed at `at`, the end of that object.
template <class T>
bool read_collected(Reader& r, const std::vector<Collected>& members, T& out, std::size_t at) {
  std::uint64_t seen = 0;
  for (const auto& m : members) {
    Reader sub = r.sub(m.raw);
    bool ok = each_field<T>([&](const auto& f, std::size_t i) {
      if (f.key != m.key) return true;
      if ((seen >> i) & 1) return sub.fail_here("duplicate field `" + m.key + "`");
      seen |= std::uint64_t(1) << i;
      return codec_of<std::decay_t<decltype(f)>>::read(sub, out.*f.member);
    });
    if (!ok) return r.fail_at(at, sub.message());
  }
  return read_missing_check<T>(r, seen, at);
}

template <class T>
Result<T> read(std::string_view text) {
  Reader r(text);
  T value{};
  if (!Json<T>::read(r, value) || !r.finish()) return r.error();
  return value;
}

template <class T>
std::string write_in(Style style, const T& value) {
  Writer w(style);
  Json<T>::write(w, value);
  return std::move(w).take();
}

template <class T>
std::string write_compact(const T& value) {
  return write_in(Style::compact, value);
}

template <class T>
std::string write_pretty(const T& value) {
  return write_in(Style::pretty, value);
}

}  // namespace corvanel::records

// Provides read<T>, write_compact<T> and write_pretty<T> for a record type
// (or a list of records) to the rest of the program.
#define CORVANEL_RECORD_IO(...)                                                                   \
  template ::corvanel::Result<__VA_ARGS__> corvanel::records::read<__VA_ARGS__>(std::string_view); \
  template std::string corvanel::records::write_compact<__VA_ARGS__>(const __VA_ARGS__&);         \
  template std::string corvanel::records::write_pretty<__VA_ARGS__>(const __VA_ARGS__&)
