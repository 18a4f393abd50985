#include "net/path_certificate.hpp"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "core/crypto.hpp"
#include "core/secret.hpp"

namespace corvanel::net {

namespace {

// 1 January 1975 and 1 January 4096, the generator's usual span.
constexpr time_t kNotBefore = 157766400;
constexpr time_t kNotAfter = 67090118400;

Error gnutls_error(const char* what, int code) {
  return Error(std::string("the path certificate could not be made (") + what + ": " + gnutls_strerror(code) + ")");
}

struct Datum {
  gnutls_datum_t datum{nullptr, 0};
  ~Datum() { gnutls_free(datum.data); }
};

}  // namespace

PathCertificate::~PathCertificate() { secret::wipe(key_der); }

Result<PathCertificate> make_certificate() {
  gnutls_x509_privkey_t raw_key = nullptr;
  int rc = gnutls_x509_privkey_init(&raw_key);
  if (rc < 0) return gnutls_error("key", rc);
  std::unique_ptr<gnutls_x509_privkey_int, decltype(&gnutls_x509_privkey_deinit)> key(raw_key,
                                                                                       gnutls_x509_privkey_deinit);
  rc = gnutls_x509_privkey_generate(key.get(), GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP384R1), 0);
  if (rc < 0) return gnutls_error("key", rc);

  gnutls_x509_crt_t raw_crt = nullptr;
  rc = gnutls_x509_crt_init(&raw_crt);
  if (rc < 0) return gnutls_error("certificate", rc);
  std::unique_ptr<gnutls_x509_crt_int, decltype(&gnutls_x509_crt_deinit)> crt(raw_crt, gnutls_x509_crt_deinit);
  std::array<std::uint8_t, 16> serial{};
  if (!crypto::provider().random(serial)) return Error("the path certificate could not be made (no random bytes)");
  serial[0] &= 0x7F;  // a positive number
  const char* failed = nullptr;
  if ((rc = gnutls_x509_crt_set_version(crt.get(), 3)) < 0) failed = "version";
  else if ((rc = gnutls_x509_crt_set_serial(crt.get(), serial.data(), serial.size())) < 0) failed = "serial";
  else if ((rc = gnutls_x509_crt_set_activation_time(crt.get(), kNotBefore)) < 0) failed = "validity";
  else if ((rc = gnutls_x509_crt_set_expiration_time(crt.get(), kNotAfter)) < 0) failed = "validity";
  else if ((rc = gnutls_x509_crt_set_dn(crt.get(), "CN=corvanel path", nullptr)) < 0) failed = "name";
  else if ((rc = gnutls_x509_crt_set_subject_alt_name(crt.get(), GNUTLS_SAN_DNSNAME, kPathServerName,
                                                       std::strlen(kPathServerName), GNUTLS_FSAN_SET)) < 0) {
    failed = "name";
  } else if ((rc = gnutls_x509_crt_set_key(crt.get(), key.get())) < 0) failed = "key";
  else if ((rc = gnutls_x509_crt_sign2(crt.get(), crt.get(), key.get(), GNUTLS_DIG_SHA384, 0)) < 0) failed = "signature";
  if (failed != nullptr) return gnutls_error(failed, rc);

  Datum cert;
  if ((rc = gnutls_x509_crt_export2(crt.get(), GNUTLS_X509_FMT_DER, &cert.datum)) < 0) return gnutls_error("export", rc);
  Datum pkcs8;
  rc = gnutls_x509_privkey_export2_pkcs8(key.get(), GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN, &pkcs8.datum);
  if (rc < 0) return gnutls_error("export", rc);
  PathCertificate made;
  made.cert_der.assign(cert.datum.data, cert.datum.data + cert.datum.size);
  made.key_der.assign(pkcs8.datum.data, pkcs8.datum.data + pkcs8.datum.size);
  secret::wipe(std::span<std::uint8_t>(pkcs8.datum.data, pkcs8.datum.size));
  return made;
}

}  // namespace corvanel::net
