#include "desktop/src/main/build_settings.hpp"

namespace corvanel::desktop::build {

const std::string_view kVersion = CORVANEL_DESKTOP_VERSION;
const std::string_view kUpdateServer = CORVANEL_UPDATE_SERVER;
const std::string_view kUpdateKey = CORVANEL_UPDATE_PUBKEY;

}  // namespace corvanel::desktop::build
