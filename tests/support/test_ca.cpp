/*
 * On the first call in a process, runs the openssl command three times in a private temporary
 * directory to make a throwaway CA and a server certificate it signs. The function-local static
 * keeps that directory, and so the files, until static destruction at exit. Any openssl failure
 * throws from that first testCertificates() call.
 */
#include "tests/support/test_ca.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace zovra::testing {

namespace {

// argv points into program and args, both alive until the spawn returns; posix_spawnp looks the
// program up on PATH.
void runOpenssl(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string program = "openssl";
  argv.push_back(program.data());
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Key generation chatter stays out of the test log.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard error is sent to /dev/null.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start openssl");
  int status = 0;
  // A non-zero exit, or death by a signal, throws with the subcommand name, e.g. "openssl req
  // failed".
  if (::waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("openssl " + args.front() + " failed");
  }
}

struct Store {
  ScopedTempDir dir{"zovra-test-ca"};
  TestCertificates certs;

  Store() {
    certs.caFile = dir.file("ca.pem");
    certs.certFile = dir.file("server.pem");
    certs.keyFile = dir.file("server.key");
    const std::string caKey = dir.file("ca.key");
    const std::string csr = dir.file("server.csr");
    const std::string ext = dir.file("server.ext");
    writeFile(ext,
              "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
              "basicConstraints=CA:FALSE\n"
              "keyUsage=critical,digitalSignature\n"
              "extendedKeyUsage=serverAuth\n");
    // -nodes leaves the key unencrypted so the server can load it without a passphrase.
    runOpenssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                caKey, "-out", certs.caFile, "-days", "2", "-subj", "/CN=Zovra Test CA", "-addext",
                "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    runOpenssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                certs.keyFile, "-out", csr, "-subj", "/CN=127.0.0.1"});
    // -CAcreateserial writes a serial-number file into the same temporary directory.
    runOpenssl({"x509", "-req", "-in", csr, "-CA", certs.caFile, "-CAkey", caKey, "-CAcreateserial", "-out",
                certs.certFile, "-days", "2", "-extfile", ext});
  }
};

}  // namespace

const TestCertificates& testCertificates() {
  // Initializing a local static is thread-safe, so concurrent first calls wait for the single
  // generation.
  static Store store;
  return store.certs;
}

}  // namespace zovra::testing
