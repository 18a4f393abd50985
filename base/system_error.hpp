#pragma once
// Turns operating-system failures into Error values with the system's own
// text, so every file operation reports them the same way; those about
// a file name it.

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/result.hpp"

namespace corvanel::base {

inline std::string system_text(int code) { return std::system_category().message(code); }

inline Error system_error(int code) { return Error(system_text(code)); }

inline Error system_error(const std::error_code& code) { return Error(code.message()); }

// A failure about one file names it, the way the system's own tools do:
// "{path}: {system text}".
inline Error file_error(const std::filesystem::path& path, int code) {
  return Error(path.string() + ": " + system_text(code));
}

inline Error file_error(const std::filesystem::path& path, const std::error_code& code) {
  return Error(path.string() + ": " + code.message());
}

}  // namespace corvanel::base
