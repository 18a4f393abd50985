#pragma once
// Certificates made at test time for the TLS stand-ins: a self-signed
// certificate for "localhost" and 127.0.0.1, as PEM texts.

#include <string>

namespace corvanel::testing {

struct TestCertificate {
  std::string certificate_pem;
  std::string private_key_pem;
};

// A fresh P-256 key and a certificate valid for a day; throws when OpenSSL fails.
TestCertificate make_test_certificate();

}  // namespace corvanel::testing
