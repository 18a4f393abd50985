#pragma once
// Turns operating-system failures into Error values with the system's own
// text, so every home-file operation reports them the same way.

#include <cerrno>
#include <string>
#include <system_error>

#include "core/result.hpp"

namespace corvanel::daemon {

inline std::string system_text(int code) { return std::system_category().message(code); }

inline Error system_error(int code) { return Error(system_text(code)); }

inline Error system_error(const std::error_code& code) { return Error(code.message()); }

}  // namespace corvanel::daemon
