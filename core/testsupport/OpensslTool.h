#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/tls/AuthCertificate.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/LoopbackTestSupport.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"

// The openssl command as a peer and a tool of the tests: runs one-shot
// commands, and starts s_server / s_client processes that the test stops.
namespace openssl_tool {

// Runs "openssl <args>" (arguments split at blanks; the tests' paths have
// none) and answers its standard output; exitCode gets the exit status.
inline std::string run(const std::string& args, int* exitCode = nullptr) {
    int status = -1;
    const std::string output =
        loopback_test::runCommand("openssl " + args + " 2>/dev/null", &status);
    if (exitCode != nullptr) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

using test_files::readFile;

// A certificate read from a PEM file (invalid when the file is not one).
inline AuthCertificate* loadPem(const std::string& path) {
    const std::string pem = readFile(path);
    auto* certificate = new AuthCertificate();
    certificate->loadFromBytes(pem.data(), static_cast<int>(pem.size()),
                               AuthCertificate::CERT_ENC_X509_PEM);
    return certificate;
}

using loopback_test::freeLoopbackPort;
using loopback_test::waitListening;

// An openssl process with standard input from a file (or /dev/null) and both
// outputs into a log file.
class Process : public ChildProcess {
public:
    bool start(const std::vector<std::string>& args, const std::string& input,
               const std::string& log) {
        std::vector<std::string> all{"openssl"};
        all.insert(all.end(), args.begin(), args.end());
        return ChildProcess::start(all, log, input);
    }
};

// A test CA and a server certificate it issued (EC P-256 keys, quick to
// make), with subjectAltName DNS:localhost and IP:127.0.0.1, in a temporary
// folder.
class TestPki {
public:
    bool make() {
        if (!folder_.valid()) return false;
        folder_.write("server.ext",
                      "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
        int rc1 = -1, rc2 = -1, rc3 = -1;
        run("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
            "-subj /CN=TestCA -addext basicConstraints=critical,CA:TRUE "
            "-addext keyUsage=critical,keyCertSign -keyout " +
                path("ca.key") + " -out " + path("ca.pem"),
            &rc1);
        run("req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
            "-subj /CN=localhost -keyout " +
                path("server.key") + " -out " + path("server.csr"),
            &rc2);
        run("x509 -req -days 2 -in " + path("server.csr") + " -CA " + path("ca.pem") + " -CAkey " +
                path("ca.key") + " -CAcreateserial -extfile " + path("server.ext") + " -out " +
                path("server.pem"),
            &rc3);
        return rc1 == 0 && rc2 == 0 && rc3 == 0;
    }
    std::string path(const std::string& name) const { return folder_ / name; }
    const ScratchFolder& folder() const { return folder_; }

private:
    ScratchFolder folder_;
};

// The one test PKI of a process, made on first use. Its CA becomes the
// process's trust store (SSL_CERT_FILE, read once by the first TLS client, so
// every TLS test of a process must share this CA); clients still verify the
// chain and the address they dialled. Null when openssl could not make it.
inline const TestPki* processTestPki() {
    static const TestPki* const pki = []() -> const TestPki* {
        static TestPki made;
        if (!made.make()) return nullptr;
        setenv("SSL_CERT_FILE", made.path("ca.pem").c_str(), 1);
        return &made;
    }();
    return pki;
}

// The process PKI's certificate for 127.0.0.1 with its key, for our endpoints
// to present (and for DTLS-SRTP, with a SHA-256 fingerprint); kept for the
// process. Null when it could not be made.
inline AuthCertificate* processTlsIdentity() {
    static AuthCertificate* const identity = []() -> AuthCertificate* {
        const TestPki* pki = processTestPki();
        if (!pki) return nullptr;
        AuthCertificate* certificate = loadPem(pki->path("server.pem"));
        const std::string key = readFile(pki->path("server.key"));
        if (!certificate->isValid() ||
            !certificate->loadPrivateKeyFromPem(key.data(), static_cast<int>(key.size()))) {
            certificate->release();
            return nullptr;
        }
        certificate->setFingerprintType(AuthCertificate::CERT_FINGERPRINT_SHA256);
        return certificate;
    }();
    return identity;
}

}  // namespace openssl_tool
