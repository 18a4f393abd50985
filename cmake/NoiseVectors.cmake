# corvanel_noise_vector_tests(PREFIX PROGRAM [ENVIRONMENT ...] [LABELS label])
# The published IK vector through a runner that prints "N passed, M failed":
# the native tool and the WebAssembly build's runner get the same three tests.
function(corvanel_noise_vector_tests prefix program)
  set(_vectors ${PROJECT_SOURCE_DIR}/core/tests/vectors/cacophony-ik.json)
  add_test(NAME ${prefix} COMMAND ${program} ${_vectors})
  # A vector with one changed ciphertext byte must count as failed, and a
  # file without a vector of the protocol must fail the run.
  add_test(NAME ${prefix}_catches_faults COMMAND sh -c [[
    set -u
    dir=$(mktemp -d) && trap 'rm -rf "$dir"' EXIT
    sed 's/"ciphertext": "ca35/"ciphertext": "cb35/' "$2" >"$dir/tampered.json"
    sed 's/Noise_IK_25519_AESGCM_SHA256/Noise_XX_25519_AESGCM_SHA256/' "$2" >"$dir/other.json"
    out=$("$1" "$dir/tampered.json" 2>/dev/null) && exit 1
    [ "$out" = "0 passed, 1 failed" ] || exit 1
    out=$("$1" "$dir/other.json" 2>/dev/null) && exit 1
    [ "$out" = "0 passed, 0 failed" ] || exit 1
    out=$("$1" "$2" "$dir/tampered.json" 2>/dev/null) && exit 1
    [ "$out" = "1 passed, 1 failed" ]
  ]] sh ${program} ${_vectors})
  # The hash is optional in the format: a vector without it still has every
  # message checked, and a vector with a wrong one fails.
  add_test(NAME ${prefix}_without_hash COMMAND sh -c [[
    set -u
    dir=$(mktemp -d) && trap 'rm -rf "$dir"' EXIT
    sed '/"handshake_hash"/d' "$2" >"$dir/no-hash.json"
    grep -q handshake_hash "$dir/no-hash.json" && exit 1
    sed 's/"ciphertext": "ca35/"ciphertext": "cb35/' "$dir/no-hash.json" >"$dir/no-hash-tampered.json"
    sed 's/"handshake_hash": "669c/"handshake_hash": "769c/' "$2" >"$dir/wrong-hash.json"
    out=$("$1" "$dir/no-hash.json") || exit 1
    [ "$out" = "1 passed, 0 failed" ] || exit 1
    out=$("$1" "$dir/no-hash-tampered.json" 2>/dev/null) && exit 1
    [ "$out" = "0 passed, 1 failed" ] || exit 1
    out=$("$1" "$dir/wrong-hash.json" 2>/dev/null) && exit 1
    [ "$out" = "0 passed, 1 failed" ]
  ]] sh ${program} ${_vectors})
  cmake_parse_arguments(V "" "LABELS" "ENVIRONMENT" ${ARGN})
  set(_tests ${prefix} ${prefix}_catches_faults ${prefix}_without_hash)
  set_tests_properties(${_tests} PROPERTIES TIMEOUT 120)
  if(V_ENVIRONMENT)
    set_tests_properties(${_tests} PROPERTIES ENVIRONMENT "${V_ENVIRONMENT}")
  endif()
  if(V_LABELS)
    set_tests_properties(${_tests} PROPERTIES LABELS "${V_LABELS}")
  endif()
endfunction()
