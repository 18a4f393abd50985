# Builds the WebAssembly link in a build folder of its own (build/wasm), with
# the wasm32 toolchain and none of this build's sanitizer or fuzz options, so
# that one build of the tree builds and tests both. The page tests read the
# modules from CORVANEL_WASM_DIR; the pages' build (desktop/web) embeds the
# link module, so it is built with or without the tests.
include(ExternalProject)
set(CORVANEL_WASM_DIR ${CMAKE_BINARY_DIR}/wasm)
ExternalProject_Add(corvanel_wasm_link
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${CORVANEL_WASM_DIR}
  CMAKE_GENERATOR Ninja
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/wasm32-wasi.cmake
    -DCMAKE_BUILD_TYPE=Release
    -DCORVANEL_WERROR=${CORVANEL_WERROR}
    -DCORVANEL_BEARSSL_DIR=${CORVANEL_BEARSSL_DIR}
  INSTALL_COMMAND ""
  # Ninja inside knows what changed; the outer build cannot see the sources.
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${CORVANEL_WASM_DIR}/corvanel_wasm.wasm ${CORVANEL_WASM_DIR}/corvanel_noise_vectors.wasm)
