/*
 * Makes certificates and checks them from outside, by having the `openssl` command print the DER,
 * so the encoding is judged by a reader other than the code that wrote it. The command must be on
 * the path of the machine that runs the tests.
 */
#include "net/path_certificate.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace corvanel::net {
namespace {

// What `openssl x509 -text` makes of the DER.
std::string openssl_text(const Bytes& der) {
  // The process id keeps test processes running at the same time from sharing a file.
  auto path = std::filesystem::temp_directory_path() / ("path-cert-" + std::to_string(::getpid()) + ".der");
  {
    // The block closes the stream, and so flushes it, before the command reads the file.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
  }
  // Error output joins the text, so a rejected certificate shows its reason in the failure
  // message.
  std::string command = "openssl x509 -inform DER -noout -text -in '" + path.string() + "' 2>&1";
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    ::pclose(pipe);
  }
  std::filesystem::remove(path);
  return text;
}

TEST(PathCertificate, ReadsAsASelfSignedP384CertificateForCorvanel) {
  auto made = make_certificate();
  ASSERT_TRUE(made.ok()) << made.error().message;
  std::string text = openssl_text(made->cert_der);
  for (const char* part : {"Signature Algorithm: ecdsa-with-SHA384", "ASN1 OID: secp384r1",
                           "Public-Key: (384 bit)", "DNS:corvanel", "Not Before: Jan  1 00:00:00 1975 GMT",
                           "Not After : Jan  1 00:00:00 4096 GMT"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
  // Self-signed: the issuer is the subject.
  auto issuer = text.find("Issuer: ");
  auto subject = text.find("Subject: ");
  ASSERT_NE(issuer, std::string::npos);
  ASSERT_NE(subject, std::string::npos);
  // 8 and 9 are the lengths of "Issuer: " and "Subject: "; what is compared is the rest of each
  // line.
  EXPECT_EQ(text.substr(issuer + 8, text.find('\n', issuer) - issuer - 8),
            text.substr(subject + 9, text.find('\n', subject) - subject - 9));
  EXPECT_FALSE(made->key_der.empty());
}

TEST(PathCertificate, EveryAttemptGetsANewOne) {
  auto one = make_certificate();
  auto two = make_certificate();
  ASSERT_TRUE(one.ok() && two.ok());
  EXPECT_NE(one->cert_der, two->cert_der);
  EXPECT_NE(one->key_der, two->key_der);
}

}  // namespace
}  // namespace corvanel::net
