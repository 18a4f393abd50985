# BearSSL 0.6 from Debian's source package, unpacked by scripts/install-deps
# outside the checkout: the WebAssembly link's crypto, and natively the
# backend's comparison test and fuzz target. Only the constant-time pieces
# the core uses are compiled.
if(DEFINED ENV{XDG_CACHE_HOME} AND IS_ABSOLUTE "$ENV{XDG_CACHE_HOME}")
  set(_cache "$ENV{XDG_CACHE_HOME}")
else()
  set(_cache "$ENV{HOME}/.cache")
endif()
set(CORVANEL_BEARSSL_DIR "${_cache}/corvanel/bearssl/bearssl-0.6" CACHE PATH "BearSSL 0.6 source folder")

if(NOT EXISTS "${CORVANEL_BEARSSL_DIR}/inc/bearssl.h")
  message(FATAL_ERROR "BearSSL 0.6 source not found in ${CORVANEL_BEARSSL_DIR}: run scripts/install-deps")
endif()

set(_src "${CORVANEL_BEARSSL_DIR}/src")
add_library(corvanel_bearssl STATIC
  ${_src}/aead/gcm.c
  ${_src}/codec/ccopy.c
  ${_src}/codec/dec32be.c
  ${_src}/codec/dec32le.c
  ${_src}/codec/dec64be.c
  ${_src}/codec/enc32be.c
  ${_src}/codec/enc32le.c
  ${_src}/codec/enc64be.c
  ${_src}/ec/ec_c25519_m31.c
  ${_src}/hash/ghash_ctmul64.c
  ${_src}/hash/sha2small.c
  ${_src}/mac/hmac.c
  ${_src}/symcipher/aes_common.c
  ${_src}/symcipher/aes_ct64.c
  ${_src}/symcipher/aes_ct64_ctr.c
  ${_src}/symcipher/aes_ct64_enc.c)
target_include_directories(corvanel_bearssl SYSTEM PUBLIC "${CORVANEL_BEARSSL_DIR}/inc")
target_include_directories(corvanel_bearssl PRIVATE "${_src}")
# Someone else's code: its warnings are not ours to mend.
target_compile_options(corvanel_bearssl PRIVATE -w)
set_target_properties(corvanel_bearssl PROPERTIES POSITION_INDEPENDENT_CODE ON)
