#pragma once
// The desktop application's own texts (tray, dialogs, short messages handed
// to the pages) in ten languages, and the choice of language from the
// environment. The tables are complete: every language has every key.

#include <cstddef>
#include <string>
#include <string_view>

#include "desktop/texts/ui_keys.hpp"

namespace corvanel::desktop {

// In table order; English is the default.
enum class UiLang { en, zh_cn, zh_tw, ja, ko, es, fr, de, pt_br, ru };
inline constexpr std::size_t kUiLangCount = 10;

// Worked out afresh at every call from CORVANEL_LANG, else the first of the
// preferred locales (LANGUAGE entries, LC_ALL, LC_MESSAGES, LANG).
UiLang ui_language();

// The code the pages receive: "en", "zh-CN", "zh-TW", ..., "pt-BR", "ru".
std::string_view language_code(UiLang lang);

// Borrowed for the whole run.
std::string_view ui_text(UiLang lang, UiKey key);

// The text with every "{name}" replaced by value.
std::string ui_text(UiLang lang, UiKey key, std::string_view name, std::string_view value);

}  // namespace corvanel::desktop
