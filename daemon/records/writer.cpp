#include "daemon/records/writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <boost/json/value.hpp>

#include "core/utf8.hpp"

namespace corvanel::records {

void Writer::separate() {
  if (!empty_.back()) out_ += ',';
  empty_.back() = false;
  if (pretty_) {
    out_ += '\n';
    out_.append(2 * empty_.size(), ' ');
  }
}

void Writer::begin_object() {
  out_ += '{';
  empty_.push_back(true);
}

void Writer::key(std::string_view name) {
  separate();
  string(name);
  out_ += pretty_ ? ": " : ":";
}

void Writer::end_object() {
  bool empty = empty_.back();
  empty_.pop_back();
  if (pretty_ && !empty) {
    out_ += '\n';
    out_.append(2 * empty_.size(), ' ');
  }
  out_ += '}';
}

void Writer::begin_array() {
  out_ += '[';
  empty_.push_back(true);
}

void Writer::element() { separate(); }

void Writer::end_array() {
  bool empty = empty_.back();
  empty_.pop_back();
  if (pretty_ && !empty) {
    out_ += '\n';
    out_.append(2 * empty_.size(), ' ');
  }
  out_ += ']';
}

void Writer::string(std::string_view text) {
  static constexpr char digits[] = "0123456789abcdef";
  out_ += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // Every text must read back, so an ill-formed sequence goes out as U+FFFD.
      utf8::CodePoint cp = utf8::next(text, i);
      if (!cp.valid) {
        out_.append(text.substr(run, i - run));
        utf8::append(out_, utf8::kReplacement);
        run = i + cp.length;
      }
      i += cp.length;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out_.append(text.substr(run, i - run));
    run = ++i;
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default:
        out_ += "\\u00";
        out_ += digits[c >> 4];
        out_ += digits[c & 0xF];
    }
  }
  out_.append(text.substr(run));
  out_ += '"';
}

void Writer::number(std::uint64_t value) { out_ += std::to_string(value); }

void Writer::number(std::int64_t value) { out_ += std::to_string(value); }

void Writer::number(double value) {
  if (std::isfinite(value)) {
    out_ += float_text(value);
  } else {
    null();
  }
}

void Writer::value(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: null(); break;
    case boost::json::kind::bool_: boolean(v.get_bool()); break;
    case boost::json::kind::int64: number(v.get_int64()); break;
    case boost::json::kind::uint64: number(v.get_uint64()); break;
    case boost::json::kind::double_: number(v.get_double()); break;
    case boost::json::kind::string: string(v.get_string()); break;
    case boost::json::kind::array:
      begin_array();
      for (const auto& e : v.get_array()) {
        element();
        value(e);
      }
      end_array();
      break;
    case boost::json::kind::object: {
      std::vector<const boost::json::key_value_pair*> members;
      members.reserve(v.get_object().size());
      for (const auto& m : v.get_object()) members.push_back(&m);
      std::sort(members.begin(), members.end(),
                [](const auto* a, const auto* b) { return a->key() < b->key(); });
      begin_object();
      for (const auto* m : members) {
        key(m->key());
        value(m->value());
      }
      end_object();
      break;
    }
  }
}

std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The shortest round-trip digits, then laid out as plain decimals while
  // the number has at most 16 integer digits and 5 leading zeros.
  char buffer[40];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  int length = static_cast<int>(digits.size());
  int point = exponent + 1;  // digits before the decimal point
  int k = point - length;    // value is digits times ten to k
  if (k >= 0 && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(point - 1);
  }
  return out;
}

}  // namespace corvanel::records
