#pragma once
// keys/host.json: the computer's static Noise key pair, made on first use and
// never replaced. When two programs make it at the same time, one file wins
// and both use the key on disk.

#include "core/result.hpp"
#include "core/noise.hpp"
#include "daemon/host/paths.hpp"

namespace corvanel::daemon {

// Reads the key pair as stored (the public key is not derived again), or
// makes and stores one when the file is missing. A file that exists but
// cannot be read or holds no valid key is an error and is left as it is.
Result<noise::Keypair> load_host_key(const HomePaths& paths);

// Reads the stored key pair and never makes one, for programs that leave
// making it to the daemon: a missing file is "this computer has no key yet;
// start corvaneld first".
Result<noise::Keypair> read_host_key(const HomePaths& paths);

}  // namespace corvanel::daemon
