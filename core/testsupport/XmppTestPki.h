#pragma once

// The XMPP tests' and benchmark's own PKI: a CA, a certificate for
// "localhost" (DNS localhost, IP 127.0.0.1 and ::1) and one for
// "other.example", in a scratch folder readable by prosody's own user.

#include <sys/stat.h>

#include <string>

#include "testsupport/OpensslTool.h"
#include "testsupport/ScratchFolder.h"

// CA, "localhost" (DNS localhost, IP 127.0.0.1 and ::1) and "other.example".
class XmppTestPki {
public:
    bool make() {
        if (!folder_.valid()) return false;
        folder_.write(
            "localhost.ext",
            "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\nbasicConstraints=CA:FALSE\n");
        folder_.write("other.ext", "subjectAltName=DNS:other.example\nbasicConstraints=CA:FALSE\n");
        int status = 0;
        int failures = 0;
        openssl_tool::run(
            "req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
            "-subj /CN=XmppTestCA -addext basicConstraints=critical,CA:TRUE "
            "-addext keyUsage=critical,keyCertSign -keyout " +
                path("ca.key") + " -out " + path("ca.pem"),
            &status);
        failures += status != 0;
        for (const char* name : {"localhost", "other"}) {
            const std::string base = name;
            openssl_tool::run(
                "req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                "-subj /CN=" +
                    base + " -keyout " + path(base + ".key") + " -out " + path(base + ".csr"),
                &status);
            failures += status != 0;
            openssl_tool::run("x509 -req -days 2 -in " + path(base + ".csr") + " -CA " +
                                  path("ca.pem") + " -CAkey " + path("ca.key") +
                                  " -CAcreateserial -extfile " + path(base + ".ext") + " -out " +
                                  path(base + ".pem"),
                              &status);
            failures += status != 0;
        }
        // prosody drops its privileges to read them.
        chmod(folder_.path().c_str(), 0755);
        for (const char* file : {"localhost.pem", "localhost.key", "other.pem", "other.key"}) {
            chmod(path(file).c_str(), 0644);
        }
        return failures == 0;
    }
    std::string path(const std::string& name) const { return folder_ / name; }

private:
    ScratchFolder folder_;
};
