#pragma once
// The start job of a program with no folder of its own: it fails at once.

#include "desktop/src/local/local_start.hpp"

namespace corvanel::desktop::testing {

class NoFolderJob : public StartJob {
 public:
  Result<void, SetupError> start_local_daemon() override {
    return SetupError{SetupError::Copy{"the app has no folder"}};
  }
};

}  // namespace corvanel::desktop::testing
