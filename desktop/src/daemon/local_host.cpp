/*
 * Leaves the writing to the record codec, driven by LocalHost's field list.
 */
#include "desktop/src/daemon/local_host.hpp"

#include "daemon/records/codec.hpp"

namespace corvanel::desktop {

std::string serialize_local_host(const LocalHost& answer) { return records::write_compact(answer); }

}  // namespace corvanel::desktop
