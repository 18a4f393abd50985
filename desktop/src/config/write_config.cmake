# Writes app_config.hpp: the icon's raw RGBA bytes (ICON_RGBA) into the
# template (TEMPLATE) at OUTPUT, with the project's version.
file(READ ${ICON_RGBA} hex HEX)
string(LENGTH "${hex}" length)
if(NOT length EQUAL 8192)
  message(FATAL_ERROR "the window icon is not 32 by 32 RGBA pixels (${length} hex digits)")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," ICON_BYTES "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n" ICON_BYTES "${ICON_BYTES}")
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
