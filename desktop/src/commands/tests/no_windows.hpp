#pragma once
// The window layer of tests that open no app window: opening one succeeds
// with nothing shown, closing does nothing, and no folder is ever chosen.

#include <optional>
#include <string_view>

#include <boost/json/value.hpp>

#include "desktop/src/commands/commands.hpp"

namespace corvanel::desktop::testing {

struct NoWindows : WindowActions {
  Result<void> open_window(std::string_view, boost::json::value) override { return {}; }
  void close_window(std::string_view) override {}
  void pick_folder(FolderChosen done) override { done(std::nullopt); }
};

}  // namespace corvanel::desktop::testing
