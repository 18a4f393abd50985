#pragma once
// What both WebAssembly modules share with the page: allocation in their
// memory, and the one result buffer a call leaves its bytes or error text in
// for the page to copy out before its next call.

#include <string_view>

#include "core/bytes.hpp"

#define CORVANEL_EXPORT(name) extern "C" __attribute__((export_name(name)))

namespace corvanel::wasm {

// The status a call returns beside its result.
enum Status : int { kOk = 0, kFailed = 1, kNothing = 2 };

Status result_bytes(Bytes bytes);
Status result_text(std::string_view text);
Status result_failed(std::string_view text);
Status result_nothing();

}  // namespace corvanel::wasm
