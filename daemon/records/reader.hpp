#pragma once
// The strict JSON reader under every record: a pull reader over one text
// that reports the exact error texts the record files and messages promise
// ("missing field `x` at line 1 column 9"). Records drive it through the
// codecs of codec.hpp; most code only needs read<T>() from json.hpp.
//
// Positions follow one rule: an error about something already read is
// placed at its last byte, an error about the next byte at that byte.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

#include "core/result.hpp"

namespace corvanel::records {

class Reader {
 public:
  // Arrays and objects may nest this deep, no deeper.
  static constexpr int kMaxDepth = 128;

  explicit Reader(std::string_view text);

  // Skips white space and returns the next byte without taking it, or -1 at the end.
  int peek_token();
  // Takes the byte that peek_token() returned.
  void bump() { ++pos_; }
  std::size_t offset() const { return pos_; }

  // Every failure returns false so that callers can `return r.fail...`.
  // Only the first failure of a reader counts.
  [[nodiscard]] bool fail_at(std::size_t offset, std::string message);
  // At the last byte taken.
  [[nodiscard]] bool fail_here(std::string message) { return fail_at(pos_, std::move(message)); }
  // At the next byte.
  [[nodiscard]] bool fail_next(std::string message);
  bool failed() const { return failed_; }
  // The failure's text without its position.
  const std::string& message() const { return message_; }
  // The failure's text with " at line L column C".
  Error error() const;

  // Scalars; each skips white space first.
  [[nodiscard]] bool read_string(std::string& out);
  [[nodiscard]] bool read_bool(bool& out);
  // A JSON integer from 0 to `max`; `type` names it in errors ("u16").
  [[nodiscard]] bool read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view type);
  // Takes a null if one comes next; false with no failure when something else does.
  [[nodiscard]] bool take_null(bool& was_null);
  [[nodiscard]] bool read_null(std::string_view expected);
  // Any JSON value as a tree.
  [[nodiscard]] bool read_any(boost::json::value& out);
  // A value of a key nobody asked for: it must be well-formed, nothing more.
  [[nodiscard]] bool skip();
  // A value checked as strictly as read_any, kept as its text for a second reading.
  [[nodiscard]] bool capture(std::string_view& raw);
  // Fails with "invalid type: <what comes next>, expected <expected>".
  [[nodiscard]] bool invalid_type(std::string_view expected);

  // Containers. enter() comes before taking a `[` or `{` and counts the depth.
  [[nodiscard]] bool enter();
  void leave() { --depth_; }
  // The next key of an object, or `more` false at its `}` (left for the caller to take).
  // The key's text lives until the next string is read.
  [[nodiscard]] bool next_key(bool& first, bool& more, std::string_view& key);
  [[nodiscard]] bool colon();
  // Whether another element of an array follows; at `]` (left for the caller) `more` is false.
  [[nodiscard]] bool next_element(bool& first, bool& more);
  // Closes an array whose reader wanted no more elements.
  [[nodiscard]] bool end_array();
  // Only white space may follow the value.
  [[nodiscard]] bool finish();

  // A reader over a text that capture() returned, as deep as this one is now.
  Reader sub(std::string_view raw) const;

 private:
  struct Number {
    enum Kind { positive, negative, floating } kind;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
  };

  Reader(std::string_view text, std::size_t begin, std::size_t end, int depth);

  bool at_end() const { return pos_ >= end_; }
  int peek_byte() const { return at_end() ? -1 : static_cast<unsigned char>(text_[pos_]); }
  [[nodiscard]] bool ident(std::string_view rest);
  // Takes the comma before the next member or element, or finds the closing byte.
  [[nodiscard]] bool item(bool& first, bool& more, char closing, std::string_view eof_text,
                          std::string_view expected);
  [[nodiscard]] bool number(bool positive, Number& out);
  [[nodiscard]] bool skip_number();
  // Moves to the next quote, backslash or control byte of a string and
  // returns the bytes passed over, or-ed together.
  unsigned char run();
  // After the opening quote; the text is checked and unescaped.
  [[nodiscard]] bool string_body(std::string_view& out);
  [[nodiscard]] bool escape();
  [[nodiscard]] bool unicode_escape();
  [[nodiscard]] bool hex4(std::uint32_t& out);
  [[nodiscard]] bool skip_string_body();
  // Any value, built into `out` when it is not null.
  [[nodiscard]] bool any(boost::json::value* out);
  std::string describe(const Number& n) const;

  std::string_view text_;
  std::size_t pos_;
  std::size_t end_;
  int depth_;
  bool failed_ = false;
  std::size_t fail_offset_ = 0;
  std::string message_;
  std::string scratch_;
};

}  // namespace corvanel::records
