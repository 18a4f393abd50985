#pragma once
// The generated tables behind ui_text, indexed by language and key.

#include "desktop/texts/ui_text.hpp"

namespace corvanel::desktop::detail {

extern const char* const kUiTables[kUiLangCount][kUiKeyCount];

}  // namespace corvanel::desktop::detail
