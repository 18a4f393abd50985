/*
 * Holds one static buffer for a call's outcome: the setters wipe the old content and return the
 * matching status, and two exports give the page its address and length.
 */
#include "core/wasm/module_memory.hpp"

#include <cstdlib>

#include "core/secret.hpp"

namespace corvanel::wasm {
namespace {

Bytes result;

}  // namespace

// A result may be a key: it is wiped before its buffer goes back.
Status result_bytes(Bytes bytes) {
  secret::wipe(result);
  result = std::move(bytes);
  return kOk;
}

Status result_text(std::string_view text) { return result_bytes(Bytes(text.begin(), text.end())); }

Status result_failed(std::string_view text) {
  result_text(text);
  return kFailed;
}

Status result_nothing() {
  secret::wipe(result);
  result.clear();
  return kNothing;
}

}  // namespace corvanel::wasm

// A size of zero asks for one byte, since malloc(0) may return null and look like a failure.
CORVANEL_EXPORT("alloc") void* module_alloc(std::size_t size) { return std::malloc(size ? size : 1); }
CORVANEL_EXPORT("dealloc") void module_dealloc(void* data) { std::free(data); }
CORVANEL_EXPORT("result_ptr") const std::uint8_t* module_result_ptr() { return corvanel::wasm::result.data(); }
CORVANEL_EXPORT("result_len") std::size_t module_result_len() { return corvanel::wasm::result.size(); }
