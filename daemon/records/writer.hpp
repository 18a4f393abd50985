#pragma once
// The JSON writer under every record: the compact form (no spaces) and the
// pretty form (a new line before every key and element, two spaces of
// indentation per level, one space after the colon), never a final new line.
// Generic values come out with the keys of every object sorted.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

namespace corvanel::records {

enum class Style { compact, pretty };

class Writer {
 public:
  explicit Writer(Style style) : pretty_(style == Style::pretty) {}

  void begin_object();
  // Starts the next member of the open object.
  void key(std::string_view name);
  void end_object();
  void begin_array();
  // Starts the next element of the open array.
  void element();
  void end_array();

  void string(std::string_view text);
  void boolean(bool value) { out_ += value ? "true" : "false"; }
  void number(std::uint64_t value);
  void number(std::int64_t value);
  // Non-finite numbers have no JSON form and are written as null.
  void number(double value);
  void null() { out_ += "null"; }
  void value(const boost::json::value& value);

  std::string take() && { return std::move(out_); }

 private:
  void separate();

  std::string out_;
  bool pretty_;
  // Per open container: whether nothing was written into it yet.
  std::vector<bool> empty_;
};

// The shortest text that reads back as `value`: "1.5", "1.0", "1e300", "-0.0".
std::string float_text(double value);

}  // namespace corvanel::records
