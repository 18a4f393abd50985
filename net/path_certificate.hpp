#pragma once
// The throw-away certificate of one peer-to-peer attempt: self-signed
// ECDSA P-384 with the single DNS name "corvanel", made fresh each time and
// never written anywhere. Devices pin its whole DER.

#include "core/bytes.hpp"
#include "core/result.hpp"

namespace corvanel::net {

inline constexpr const char* kPathServerName = "corvanel";

struct PathCertificate {
  Bytes cert_der;
  Bytes key_der;  // PKCS#8; wiped when dropped
  PathCertificate() = default;
  PathCertificate(PathCertificate&&) noexcept = default;
  PathCertificate& operator=(PathCertificate&&) noexcept = default;
  PathCertificate(const PathCertificate&) = default;
  PathCertificate& operator=(const PathCertificate&) = default;
  ~PathCertificate();
};

Result<PathCertificate> make_certificate();

}  // namespace corvanel::net
