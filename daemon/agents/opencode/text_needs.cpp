/*
 * Validates a short label and flattens a JSON list into one line of text; the two functions share
 * no state and don't call each other.
 */
#include "daemon/agents/opencode/text_needs.hpp"

#include <boost/json/value.hpp>

#include "core/utf8.hpp"

namespace corvanel::daemon::opencode_needs {

std::optional<std::string> label_check(std::string_view text) {
  std::string_view trimmed = utf8::trim(text);
  if (trimmed.empty() || trimmed.size() > 150 || trimmed.ends_with("\u2026")) return std::nullopt;
  for (std::size_t at = 0; at < trimmed.size();) {
    utf8::CodePoint point = utf8::next(trimmed, at);
    // Tested on decoded code points because bytes 128 to 159 also occur inside ordinary
    // characters: "É" is C3 89 in UTF-8.
    if (point.value < 32 || (point.value >= 127 && point.value <= 159)) return std::nullopt;
    at += point.length;
  }
  return std::string(trimmed);
}

std::string opencode_patterns_text(const boost::json::value& props) {
  const boost::json::object* object = props.if_object();
  if (!object) return {};
  const boost::json::array* list = nullptr;
  for (const char* key : {"patterns", "resources"}) {
    auto found = object->find(key);
    if (found != object->end() && found->value().is_array()) {
      // The first key holding an array wins even if that array is empty.
      list = &found->value().get_array();
      break;
    }
  }
  std::string joined;
  if (!list) return joined;
  bool first = true;
  for (const auto& item : *list) {
    if (!item.is_string()) continue;
    // A flag, not a test for empty text, so ["", "a"] gives ", a".
    if (!first) joined += ", ";
    joined += item.get_string();
    first = false;
  }
  return joined;
}

}  // namespace corvanel::daemon::opencode_needs
