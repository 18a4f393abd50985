#pragma once
// The crypto interface on BearSSL: the WebAssembly link's provider, also
// built natively so it can be checked against the OpenSSL one.

#include "core/crypto.hpp"

namespace corvanel::crypto {

// Ed25519 is missing from BearSSL 0.6: ed25519_verify answers false.
Crypto& bearssl_crypto();

}  // namespace corvanel::crypto
