#pragma once
// AppEvents: what the kept computers need of the application: one event,
// with its payload, sent to every window.

#include <string_view>

#include <boost/json/fwd.hpp>

#include "core/result.hpp"

namespace corvanel::desktop {

class AppEvents {
 public:
  virtual ~AppEvents() = default;
  virtual Result<void> emit_all(std::string_view event, const boost::json::value& payload) = 0;
};

}  // namespace corvanel::desktop
