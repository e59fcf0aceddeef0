#pragma once

// A certificate authority made when a test process first asks for it, and a
// server certificate it signed for 127.0.0.1 and localhost. Nothing is
// trusted system-wide: clients are given caFile() explicitly.

#include <string>

namespace zovra::testing {

struct TestCertificates {
  std::string caFile;       // PEM, the CA's certificate
  std::string certFile;     // PEM, the server's certificate
  std::string keyFile;      // PEM, the server's private key
};

// Made once per process (with the openssl command), removed at exit.
const TestCertificates& testCertificates();

}  // namespace zovra::testing
