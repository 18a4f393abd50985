/*
 * Encodes text with libqrencode and copies the symbol into a plain vector of modules, so callers
 * see no library type.
 */
#include "core/qr.hpp"

#include <qrencode.h>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>

namespace corvanel {

Result<QrModules> encode_qr(std::string_view text) {
  std::string owned(text);
  // Cleared so that an older error is not reported; if the encoder sets none, EINVAL stands in.
  errno = 0;
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString8bit(owned.c_str(), 0, QR_ECLEVEL_L), &QRcode_free);
  if (!code) return fail("cannot draw the code: " + std::system_category().message(errno != 0 ? errno : EINVAL));
  QrModules modules{code->width, {}};
  modules.dark.resize(static_cast<std::size_t>(code->width * code->width));
  // Only the lowest bit tells dark from light; the library keeps other flags above it.
  for (std::size_t i = 0; i < modules.dark.size(); ++i) modules.dark[i] = (code->data[i] & 1) != 0;
  return modules;
}

}  // namespace corvanel
