/*
 * Reads JSON text strictly in one forward pass over text_ between pos_ and end_, without a
 * separate list of tokens. Callers peek at the next token, consume it, and walk lists and objects
 * through enter(), next_element() or next_key(), and leave(). A failing method returns false; the
 * first message and offset are kept, and error() later turns the offset into a line and column.
 * Decoded strings share scratch_, so a view from string_body() lasts only until the next string is
 * read. A value can be built, captured as raw text for a later sub() reader, or skipped with
 * lighter checks.
 */
#include "daemon/records/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

#include <boost/json/value.hpp>

#include "core/ascii.hpp"
#include "core/hex.hpp"
#include "core/utf8.hpp"
#include "daemon/records/writer.hpp"

namespace corvanel::records {
namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kInvalidNumber = "invalid number";

// JSON's white space: narrower than ASCII's.
bool is_json_space(int c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Bytes that end the plain run of a string.
bool ends_run(unsigned char b) { return b == '"' || b == '\\' || b < 0x20; }

// Whether eight bytes may hold one that ends a run (rarely wrongly so).
bool may_end_run(std::uint64_t w) {
  // XOR with a repeated quote or backslash turns a matching byte into 0, and subtracting 1 then
  // sets its high bit: 0x22 gives 0x00, then 0xFF. The last term finds bytes below 0x20 in the
  // same way, as 0x0A - 0x20 gives 0xEA. Masking with ~v or ~w drops bytes of 0x80 and above,
  // whose high bit was set from the start.
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  auto zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  return (zero_byte(w ^ (kOnes * '"')) | zero_byte(w ^ (kOnes * '\\')) | ((w - kOnes * 0x20) & ~w & kHighs)) != 0;
}

// A string as it appears in an error: quoted, with its special characters escaped.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static constexpr char digits[] = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out += digits[c >> 4];
          out += digits[c & 0xF];
          out += '}';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// Whether a number that does not fit a double is too large (rather than too small).
bool too_large(std::string_view text) {
  std::size_t i = text[0] == '-' ? 1 : 0;
  // The place of the first nonzero digit relative to the decimal point: 123.4 gives 3, 0.5 gives 0
  // and 0.001 gives -2. Adding the exponent tells the two ends apart: 1e400 gives 401 and is too
  // large, 0.001e-400 gives -402 and is too small.
  long magnitude = 0;
  bool nonzero = false;
  std::size_t int_start = i;
  while (i < text.size() && ascii::is_digit(text[i])) ++i;
  for (std::size_t j = int_start; j < i; ++j) {
    if (text[j] != '0') {
      magnitude = static_cast<long>(i - j);
      nonzero = true;
      break;
    }
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    long zeros = 0;
    while (i < text.size() && ascii::is_digit(text[i])) {
      if (!nonzero) {
        if (text[i] == '0') {
          ++zeros;
        } else {
          magnitude = -zeros;
          nonzero = true;
        }
      }
      ++i;
    }
  }
  if (!nonzero) return false;
  long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    // number() has already checked the form, so a digit follows the e and its optional sign, and
    // these reads stay inside the text.
    ++i;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    for (; i < text.size(); ++i) exponent = std::min(exponent * 10 + (text[i] - '0'), 1L << 40);
    if (negative) exponent = -exponent;
  }
  return magnitude + exponent > 0;
}

}  // namespace

Reader::Reader(std::string_view text) : Reader(text, 0, text.size(), 0) {}

// text is the whole document even when only a part is to be read, so that offsets, lines and
// columns in errors count from its start.
Reader::Reader(std::string_view text, std::size_t begin, std::size_t end, int depth)
    : text_(text), pos_(begin), end_(end), depth_(depth) {}

// raw must be a view into text_, such as capture() gives, because its place is found by
// subtracting pointers. The new reader takes over the current depth_, so nesting inside the part
// counts on top of it.
Reader Reader::sub(std::string_view raw) const {
  auto begin = static_cast<std::size_t>(raw.data() - text_.data());
  return Reader(text_, begin, begin + raw.size(), depth_);
}

int Reader::peek_token() {
  while (pos_ < end_ && is_json_space(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  return peek_byte();
}

// Only the first failure is kept, so a later one cannot hide the cause. The false result lets
// callers fail and return in one statement.
bool Reader::fail_at(std::size_t offset, std::string message) {
  if (!failed_) {
    failed_ = true;
    fail_offset_ = offset;
    message_ = std::move(message);
  }
  return false;
}

// Points at the next byte as a column counted from 1, or at the end if no byte is left: in `[1 2]`
// the stray 2 is at offset 3, so offset 4 is kept and error() gives column 4.
bool Reader::fail_next(std::string message) {
  return fail_at(std::min(end_, pos_ + 1), std::move(message));
}

// Columns count bytes, not characters, and restart at 0 after a newline. Scanning from the start
// here spares the reading methods from tracking lines.
Error Reader::error() const {
  std::size_t line = 1, column = 0;
  for (std::size_t i = 0; i < fail_offset_ && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return Error(message_ + " at line " + std::to_string(line) + " column " + std::to_string(column));
}

// The caller has consumed the first letter. What follows the word is not checked, so in `nullx`
// the x is left for whoever looks at the next token.
bool Reader::ident(std::string_view rest) {
  for (char expected : rest) {
    if (at_end()) return fail_here(std::string(kEofValue));
    if (text_[pos_++] != expected) return fail_here("expected ident");
  }
  return true;
}

// When positive is false the caller has consumed the minus sign, which is why the number's text
// then starts one byte earlier. Integers are gathered digit by digit; a number with a fraction or
// exponent, or too long for 64 bits, is converted from its text at the end.
bool Reader::number(bool positive, Number& out) {
  std::size_t start = positive ? pos_ : pos_ - 1;
  if (at_end()) return fail_here(std::string(kEofValue));
  char first = text_[pos_++];
  std::uint64_t significand = 0;
  bool floating = false;
  // A leading 0 must be the whole integer part, so `01` is refused while `0`, `0.5` and `0e1` go
  // on.
  if (first == '0') {
    if (ascii::is_digit(peek_byte())) return fail_next(std::string(kInvalidNumber));
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    while (ascii::is_digit(peek_byte())) {
      auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
      // Tested before multiplying, so nothing wraps. For 18446744073709551615 the last digit 5
      // gives the limit 1844674407370955161, which the digits so far just meet; a last digit of 6
      // lowers the limit by one and the number becomes floating-point.
      if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        // Too long for 64 bits: the number is read as a floating-point one.
        floating = true;
        while (ascii::is_digit(peek_byte())) ++pos_;
        break;
      }
      significand = significand * 10 + digit;
      ++pos_;
    }
  } else {
    return fail_here(std::string(kInvalidNumber));
  }
  if (peek_byte() == '.') {
    ++pos_;
    if (!ascii::is_digit(peek_byte())) {
      return fail_next(std::string(at_end() ? kEofValue : kInvalidNumber));
    }
    while (ascii::is_digit(peek_byte())) ++pos_;
    floating = true;
  }
  if (peek_byte() == 'e' || peek_byte() == 'E') {
    ++pos_;
    if (peek_byte() == '+' || peek_byte() == '-') ++pos_;
    if (at_end()) return fail_here(std::string(kEofValue));
    if (!ascii::is_digit(text_[pos_++])) return fail_here(std::string(kInvalidNumber));
    while (ascii::is_digit(peek_byte())) ++pos_;
    floating = true;
  }
  if (!floating) {
    constexpr std::uint64_t kMinMagnitude = std::uint64_t(1) << 63;
    if (positive) {
      out = {Number::positive, significand, 0, 0};
      return true;
    }
    if (significand != 0 && significand <= kMinMagnitude) {
      // 2^63 has no positive form in int64, so negating it would overflow; the smallest value is
      // given directly.
      auto value = significand == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                                : -static_cast<std::int64_t>(significand);
      out = {Number::negative, 0, value, 0};
      return true;
    }
    // -0 and integers below the 64-bit range are floating-point numbers.
    out = {Number::floating, 0, 0, -static_cast<double>(significand)};
    return true;
  }
  std::string_view text = text_.substr(start, pos_ - start);
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  (void)end;
  // from_chars reports too large and too small alike and leaves value alone, so the text itself
  // decides: 1e400 fails, while 1e-400 becomes a zero that keeps its sign.
  if (ec == std::errc::result_out_of_range) {
    if (too_large(text)) return fail_here("number out of range");
    value = positive ? 0.0 : -0.0;
  }
  out = {Number::floating, 0, 0, value};
  return true;
}

// Follows the grammar of number() but converts nothing, so 1e400 passes here although number()
// refuses it. The end of the text counts as a zero byte, so a lone minus sign is an invalid
// number.
bool Reader::skip_number() {
  char first = at_end() ? '\0' : text_[pos_++];
  if (first == '0') {
    if (ascii::is_digit(peek_byte())) return fail_next(std::string(kInvalidNumber));
  } else if (first >= '1' && first <= '9') {
    while (ascii::is_digit(peek_byte())) ++pos_;
  } else {
    return fail_here(std::string(kInvalidNumber));
  }
  if (peek_byte() == '.') {
    ++pos_;
    if (!ascii::is_digit(peek_byte())) return fail_next(std::string(kInvalidNumber));
    while (ascii::is_digit(peek_byte())) ++pos_;
  }
  if (peek_byte() == 'e' || peek_byte() == 'E') {
    ++pos_;
    if (peek_byte() == '+' || peek_byte() == '-') ++pos_;
    char digit = at_end() ? '\0' : text_[pos_++];
    if (!ascii::is_digit(digit)) return fail_here(std::string(kInvalidNumber));
    while (ascii::is_digit(peek_byte())) ++pos_;
  }
  return true;
}

std::string Reader::describe(const Number& n) const {
  switch (n.kind) {
    case Number::positive: return "integer `" + std::to_string(n.u) + "`";
    case Number::negative: return "integer `" + std::to_string(n.i) + "`";
    case Number::floating: break;
  }
  return "floating point `" + float_text(n.f) + "`";
}

// All four bytes are consumed before a bad digit is reported; it counts as 0 so that the sum stays
// defined. `00e9` gives 0xE9.
bool Reader::hex4(std::uint32_t& out) {
  if (end_ - pos_ < 4) {
    pos_ = end_;
    return fail_here(std::string(kEofString));
  }
  out = 0;
  bool ok = true;
  for (int i = 0; i < 4; ++i) {
    int d = hex::digit_value(text_[pos_ + i]);
    ok = ok && d >= 0;
    out = out * 16 + static_cast<std::uint32_t>(d < 0 ? 0 : d);
  }
  pos_ += 4;
  return ok || fail_here("invalid escape");
}

bool Reader::unicode_escape() {
  constexpr std::string_view kLone = "lone leading surrogate in hex escape";
  constexpr std::string_view kUnfinished = "unexpected end of hex escape";
  std::uint32_t n;
  if (!hex4(n)) return false;
  // A trailing surrogate cannot come first.
  if (n >= 0xDC00 && n <= 0xDFFF) return fail_here(std::string(kLone));
  if (n < 0xD800 || n > 0xDBFF) {
    utf8::append(scratch_, n);
    return true;
  }
  // A leading surrogate must be followed by the escape of a trailing one.
  for (char expected : {'\\', 'u'}) {
    if (at_end()) return fail_here(std::string(kEofString));
    if (text_[pos_++] != expected) return fail_here(std::string(kUnfinished));
  }
  std::uint32_t low;
  if (!hex4(low)) return false;
  if (low < 0xDC00 || low > 0xDFFF) return fail_here(std::string(kLone));
  // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
  utf8::append(scratch_, 0x10000 + ((n - 0xD800) << 10) + (low - 0xDC00));
  return true;
}

bool Reader::escape() {
  if (at_end()) return fail_here(std::string(kEofString));
  switch (text_[pos_++]) {
    case '"': scratch_ += '"'; return true;
    case '\\': scratch_ += '\\'; return true;
    case '/': scratch_ += '/'; return true;
    case 'b': scratch_ += '\b'; return true;
    case 'f': scratch_ += '\f'; return true;
    case 'n': scratch_ += '\n'; return true;
    case 'r': scratch_ += '\r'; return true;
    case 't': scratch_ += '\t'; return true;
    case 'u': return unicode_escape();
    default: return fail_here("invalid escape");
  }
}

// Moves pos_ to the first byte that ends the run, or to the end, and returns 0x80 or more if a
// byte above ASCII was passed. Eight bytes are taken at a time until a word may hold an ending
// byte; the byte loop then finds its exact place and also handles the last few bytes.
unsigned char Reader::run() {
  std::uint64_t seen = 0;
  while (end_ - pos_ >= 8) {
    std::uint64_t word;
    std::memcpy(&word, text_.data() + pos_, 8);
    if (may_end_run(word)) break;
    seen |= word;
    pos_ += 8;
  }
  unsigned char high = (seen & 0x8080808080808080ull) ? 0x80 : 0;
  for (; pos_ < end_; ++pos_) {
    auto b = static_cast<unsigned char>(text_[pos_]);
    if (ends_run(b)) break;
    high |= b;
  }
  return high;
}

// The opening quote is already consumed. Without escapes, out is a view straight into text_; with
// them, the pieces are joined in scratch_, so `a\nb` collects a, a newline and b there. A caller
// that needs the text beyond the next string must copy it.
bool Reader::string_body(std::string_view& out) {
  scratch_.clear();
  bool copied = false;
  // Escapes always give valid UTF-8; other bytes are checked when any is above ASCII.
  unsigned char high = 0;
  std::size_t start = pos_;
  for (;;) {
    high |= run();
    if (at_end()) return fail_here(std::string(kEofString));
    char b = text_[pos_];
    if (b == '"') {
      if (copied) {
        scratch_.append(text_.substr(start, pos_ - start));
        out = scratch_;
      } else {
        out = text_.substr(start, pos_ - start);
      }
      ++pos_;
      // The check covers the whole joined string at once and is left out when each raw byte was
      // ASCII.
      return high < 0x80 || utf8::is_valid(out) || fail_here("invalid unicode code point");
    }
    scratch_.append(text_.substr(start, pos_ - start));
    ++pos_;
    if (b != '\\') return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    copied = true;
    if (!escape()) return false;
    start = pos_;
  }
}

// Checks less than string_body(): escapes must be well formed, but surrogates need not pair up and
// raw bytes are not checked as UTF-8. scratch_ is left untouched.
bool Reader::skip_string_body() {
  for (;;) {
    run();
    if (at_end()) return fail_here(std::string(kEofString));
    char b = text_[pos_];
    if (b == '"') {
      ++pos_;
      return true;
    }
    if (b != '\\') return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    ++pos_;
    if (at_end()) return fail_here(std::string(kEofString));
    switch (text_[pos_++]) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        break;
      case 'u': {
        std::uint32_t ignored;
        if (!hex4(ignored)) return false;
        break;
      }
      default:
        return fail_here("invalid escape");
    }
  }
}

bool Reader::read_string(std::string& out) {
  int c = peek_token();
  if (c < 0) return fail_next(std::string(kEofValue));
  if (c != '"') return invalid_type("a string");
  bump();
  std::string_view text;
  if (!string_body(text)) return false;
  out.assign(text);
  return true;
}

bool Reader::read_bool(bool& out) {
  int c = peek_token();
  if (c < 0) return fail_next(std::string(kEofValue));
  if (c == 't' || c == 'f') {
    bump();
    // Set before the rest of the word is checked, so out may have changed even when this fails.
    out = c == 't';
    return ident(out ? "rue" : "alse");
  }
  return invalid_type("a boolean");
}

bool Reader::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view type) {
  int c = peek_token();
  if (c < 0) return fail_next(std::string(kEofValue));
  if (c != '-' && !ascii::is_digit(c)) return invalid_type(type);
  if (c == '-') bump();
  Number n;
  if (!number(c != '-', n)) return false;
  if (n.kind == Number::floating) {
    return fail_here("invalid type: " + describe(n) + ", expected " + std::string(type));
  }
  if (n.kind == Number::negative || n.u > max) {
    return fail_here("invalid value: " + describe(n) + ", expected " + std::string(type));
  }
  out = n.u;
  return true;
}

// Finding no null is not a failure: only white space is consumed, and the value stays for the
// caller to read.
bool Reader::take_null(bool& was_null) {
  was_null = peek_token() == 'n';
  if (!was_null) return true;
  bump();
  return ident("ull");
}

bool Reader::read_null(std::string_view expected) {
  int c = peek_token();
  if (c < 0) return fail_next(std::string(kEofValue));
  if (c != 'n') return invalid_type(expected);
  bump();
  return ident("ull");
}

// The result is false on every path. A scalar is read in full so that the message can show it, and
// if it is malformed, its own syntax error is reported instead. Lists and objects are named
// without being read.
bool Reader::invalid_type(std::string_view expected) {
  std::string found;
  int c = peek_token();
  switch (c) {
    case 'n':
      bump();
      if (!ident("ull")) return false;
      found = "null";
      break;
    case 't':
    case 'f':
      bump();
      if (!ident(c == 't' ? "rue" : "alse")) return false;
      found = c == 't' ? "boolean `true`" : "boolean `false`";
      break;
    case '"': {
      bump();
      std::string_view text;
      if (!string_body(text)) return false;
      found = "string " + quoted(text);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: {
      if (c != '-' && !ascii::is_digit(c)) return fail_next("expected value");
      if (c == '-') bump();
      Number n;
      if (!number(c != '-', n)) return false;
      found = describe(n);
    }
  }
  return fail_here("invalid type: " + found + ", expected " + std::string(expected));
}

// Called while the opening bracket is still unread, so a failure points at it; leave() undoes the
// count after the closing one. The limit bounds the recursion of any() and skip().
bool Reader::enter() {
  if (depth_ >= kMaxDepth) return fail_next("recursion limit exceeded");
  ++depth_;
  return true;
}

// Steps to the next entry of a list or object. The closing bracket is tested first, so an empty
// one is fine, and it is left for the caller to consume. In `[1,]` the second call passes the
// comma, meets the bracket and reports a trailing comma. In `[,1]` the comma is left in place and
// fails as a value.
bool Reader::item(bool& first, bool& more, char closing, std::string_view eof_text,
                  std::string_view expected) {
  int c = peek_token();
  more = c != closing;
  if (!more) return true;
  if (c == ',' && !first) {
    bump();
    c = peek_token();
  } else if (c < 0) {
    return fail_next(std::string(eof_text));
  } else if (!first) {
    return fail_next(std::string(expected));
  }
  first = false;
  if (c == closing) return fail_next("trailing comma");
  if (c < 0) return fail_next(std::string(kEofValue));
  return true;
}

bool Reader::next_key(bool& first, bool& more, std::string_view& key) {
  if (!item(first, more, '}', kEofObject, "expected `,` or `}`")) return false;
  if (!more) return true;
  // item() has already skipped the white space.
  if (peek_byte() != '"') return fail_next("key must be a string");
  bump();
  return string_body(key);
}

bool Reader::colon() {
  int c = peek_token();
  if (c == ':') {
    bump();
    return true;
  }
  return fail_next(c < 0 ? std::string(kEofObject) : "expected `:`");
}

bool Reader::next_element(bool& first, bool& more) {
  return item(first, more, ']', kEofList, "expected `,` or `]`");
}

// Closes a list from which the caller wants no more elements. With two read from `[1,2,3]`, the
// comma is passed and the 3 gives "trailing characters"; `[1,2,]` gives "trailing comma".
bool Reader::end_array() {
  int c = peek_token();
  if (c == ']') {
    bump();
    return true;
  }
  if (c < 0) return fail_next(std::string(kEofList));
  if (c == ',') {
    bump();
    if (peek_token() == ']') return fail_next("trailing comma");
  }
  return fail_next("trailing characters");
}

bool Reader::finish() {
  return peek_token() < 0 || fail_next("trailing characters");
}

bool Reader::read_any(boost::json::value& out) { return any(&out); }

// Runs the full checks of any() without building a value. raw starts after leading white space,
// ends with the value's last byte and points into text_, as sub() requires.
bool Reader::capture(std::string_view& raw) {
  peek_token();
  std::size_t start = pos_;
  if (!any(nullptr)) return false;
  raw = text_.substr(start, pos_ - start);
  return true;
}

// With a null out the text is checked just as strictly, number range and UTF-8 included, but
// nothing is stored. On failure, out may hold a partly built value.
bool Reader::any(boost::json::value* out) {
  int c = peek_token();
  switch (c) {
    case -1:
      return fail_next(std::string(kEofValue));
    case 'n':
      bump();
      if (out) *out = nullptr;
      return ident("ull");
    case 't':
    case 'f':
      bump();
      if (out) *out = c == 't';
      return ident(c == 't' ? "rue" : "alse");
    case '"': {
      bump();
      std::string_view text;
      if (!string_body(text)) return false;
      if (out) *out = text;
      return true;
    }
    case '[': {
      if (!enter()) return false;
      bump();
      boost::json::array* array = out ? &out->emplace_array() : nullptr;
      bool first = true, more;
      for (;;) {
        if (!next_element(first, more)) return false;
        if (!more) break;
        // Adding an element may move the earlier ones, but each is complete before the next is
        // added, so the pointer passed down stays good.
        if (!any(array ? &array->emplace_back(nullptr) : nullptr)) return false;
      }
      bump();
      leave();
      return true;
    }
    case '{': {
      if (!enter()) return false;
      bump();
      boost::json::object* object = out ? &out->emplace_object() : nullptr;
      bool first = true, more;
      std::string_view key;
      for (;;) {
        if (!next_key(first, more, key)) return false;
        if (!more) break;
        // The key may lie in scratch_, which reading the value can overwrite, so the member is
        // made before the value is read.
        boost::json::value* member = nullptr;
        // A key given twice keeps its later value.
        if (object) member = &((*object)[key] = nullptr);
        if (!colon() || !any(member)) return false;
      }
      bump();
      leave();
      return true;
    }
    default: {
      if (c != '-' && !ascii::is_digit(c)) return fail_next("expected value");
      if (c == '-') bump();
      Number n;
      if (!number(c != '-', n)) return false;
      if (!out) return true;
      switch (n.kind) {
        case Number::positive:
          // Integers up to 9223372036854775807 are stored as signed; only larger ones are stored
          // as unsigned.
          if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            *out = static_cast<std::int64_t>(n.u);
          } else {
            *out = n.u;
          }
          break;
        case Number::negative: *out = n.i; break;
        case Number::floating: *out = n.f; break;
      }
      return true;
    }
  }
}

// Passes over one value without building or decoding it. Nesting is limited as in any(), but
// numbers and strings get the lighter checks of skip_number() and skip_string_body().
bool Reader::skip() {
  int c = peek_token();
  switch (c) {
    case -1:
      return fail_next(std::string(kEofValue));
    case 'n':
      bump();
      return ident("ull");
    case 't':
      bump();
      return ident("rue");
    case 'f':
      bump();
      return ident("alse");
    case '"':
      bump();
      return skip_string_body();
    case '[': {
      if (!enter()) return false;
      bump();
      c = peek_token();
      if (c < 0) return fail_next(std::string(kEofList));
      if (c != ']') {
        for (;;) {
          // After a comma a value must follow, so `[1,]` fails here with "expected value".
          if (!skip()) return false;
          c = peek_token();
          if (c != ',') break;
          bump();
        }
        if (c != ']') return fail_next(c < 0 ? std::string(kEofList) : "expected `,` or `]`");
      }
      bump();
      leave();
      return true;
    }
    case '{': {
      if (!enter()) return false;
      bump();
      c = peek_token();
      if (c != '}') {
        for (;;) {
          // Also reached after a comma, so `{"a":1,}` fails because the closing brace is not a
          // key.
          if (c != '"') return fail_next(c < 0 ? std::string(kEofObject) : "key must be a string");
          bump();
          if (!skip_string_body() || !colon() || !skip()) return false;
          c = peek_token();
          if (c != ',') break;
          bump();
          c = peek_token();
        }
        if (c != '}') return fail_next(c < 0 ? std::string(kEofObject) : "expected `,` or `}`");
      }
      bump();
      leave();
      return true;
    }
    default:
      if (c == '-') {
        bump();
      } else if (!ascii::is_digit(c)) {
        return fail_next("expected value");
      }
      return skip_number();
  }
}

}  // namespace corvanel::records
