#include "desktop/texts/ui_text.hpp"

#include <array>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "core/ascii.hpp"
#include "core/utf8.hpp"
#include "desktop/texts/tables.hpp"

namespace corvanel::desktop {
namespace {

constexpr std::array<std::string_view, kUiLangCount> kCodes = {
    "en", "zh-CN", "zh-TW", "ja", "ko", "es", "fr", "de", "pt-BR", "ru"};

std::optional<std::string_view> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string_view(value);
}

// The first of the system's preferred locales (the entries of LANGUAGE,
// then LC_ALL, LC_MESSAGES and LANG), its code set and modifier cut off and
// "_" written "-"; empty when there is none.
std::string first_preferred_locale() {
  std::vector<std::string_view> values;
  if (auto language = env("LANGUAGE")) {
    std::string_view rest = *language;
    for (auto colon = rest.find(':'); colon != std::string_view::npos; colon = rest.find(':')) {
      values.push_back(rest.substr(0, colon));
      rest.remove_prefix(colon + 1);
    }
    values.push_back(rest);
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (auto value = env(name)) values.push_back(*value);

  for (auto value : values) {
    std::string locale(value.substr(0, value.find_first_of(".@")));
    if (locale.empty()) continue;
    for (char& c : locale)
      if (c == '_') c = '-';
    return locale;
  }
  return {};
}

UiLang language_of_tag(std::string_view tag) {
  std::string lowered = ascii::lowered(tag);
  std::string_view rest = lowered;
  auto cut = rest.find_first_of("-_");
  std::string_view primary = rest.substr(0, cut);
  if (primary.size() != 2) return UiLang::en;
  if (primary == "zh") {
    while (cut != std::string_view::npos) {
      rest.remove_prefix(cut + 1);
      cut = rest.find_first_of("-_");
      auto subtag = rest.substr(0, cut);
      if (subtag == "tw" || subtag == "hk" || subtag == "mo" || subtag == "hant") return UiLang::zh_tw;
    }
    return UiLang::zh_cn;
  }
  constexpr std::array<std::pair<std::string_view, UiLang>, 7> kPrimaries = {{
      {"pt", UiLang::pt_br},
      {"ja", UiLang::ja},
      {"ko", UiLang::ko},
      {"es", UiLang::es},
      {"fr", UiLang::fr},
      {"de", UiLang::de},
      {"ru", UiLang::ru},
  }};
  for (const auto& [code, lang] : kPrimaries)
    if (primary == code) return lang;
  return UiLang::en;
}

}  // namespace

UiLang ui_language() {
  // CORVANEL_LANG is taken whole: "de.UTF-8" is not cut at the ".".
  if (auto chosen = env("CORVANEL_LANG"); chosen && utf8::is_valid(*chosen)) return language_of_tag(*chosen);
  return language_of_tag(first_preferred_locale());
}

std::string_view language_code(UiLang lang) { return kCodes[static_cast<std::size_t>(lang)]; }

std::string_view ui_text(UiLang lang, UiKey key) {
  return detail::kUiTables[static_cast<std::size_t>(lang)][static_cast<std::size_t>(key)];
}

std::string ui_text(UiLang lang, UiKey key, std::string_view name, std::string_view value) {
  std::string placeholder = "{" + std::string(name) + "}";
  std::string text(ui_text(lang, key));
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
    text.replace(at, placeholder.size(), value);
  return text;
}

}  // namespace corvanel::desktop
