#pragma once
// Reading and writing records as JSON text.
//
//   Result<Config> config = records::read<Config>(text);   // the whole text, strict
//   std::string pretty = records::write_pretty(config.value());
//   std::string line = records::write_compact(reg);
//
// Errors carry the reader's text with its place, for example
// "missing field `host_id` at line 4 column 1". Each record's source file
// provides these for its types (CORVANEL_RECORD_IO in codec.hpp); generic
// values (boost::json::value) come with this library and are written with
// the keys of every object sorted.

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvanel::records {

// One JSON text holding one T; only white space may follow it.
template <class T>
Result<T> read(std::string_view text);

template <class T>
std::string write_compact(const T& value);

template <class T>
std::string write_pretty(const T& value);

}  // namespace corvanel::records
