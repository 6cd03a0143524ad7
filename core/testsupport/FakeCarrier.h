#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "log/json/JSON_object.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/NetNamespace.h"
#include "testsupport/OpensslTool.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"

// Certificates for the carrier's servers: a CA of the carrier's own and the
// certificates it issues, each with the subjectAltName entries asked for
// (EC P-256 keys, quick to make), in a temporary folder.
class CarrierPki {
public:
    // Empty when the CA is made; otherwise why not.
    std::string make(const std::string& caName = "carrier") {
        if (!folder_.valid()) return "no scratch folder";
        int rc = -1;
        openssl_tool::run(
            "req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=" +
                caName +
                "-ca -addext basicConstraints=critical,CA:TRUE -addext "
                "keyUsage=critical,keyCertSign -keyout " +
                path(caName + "-ca.key") + " -out " + path(caName + "-ca.pem"),
            &rc);
        caName_ = caName;
        return rc == 0 ? "" : "openssl could not make the CA";
    }
    // A certificate named name ("<name>.pem", "<name>.key") for the SANs
    // ("IP:127.0.0.2,DNS:tcs.test"), issued by this CA or by the CA of the
    // given files; empty when made.
    std::string issue(const std::string& name, const std::string& sans,
                      const std::string& caPem = "", const std::string& caKey = "") {
        folder_.write(name + ".ext", "subjectAltName=" + sans + "\nbasicConstraints=CA:FALSE\n");
        int rc1 = -1, rc2 = -1;
        openssl_tool::run(
            "req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "
            "/CN=" +
                name + " -keyout " + path(name + ".key") + " -out " + path(name + ".csr"),
            &rc1);
        openssl_tool::run("x509 -req -days 2 -in " + path(name + ".csr") + " -CA " +
                              (caPem.empty() ? ca() : caPem) + " -CAkey " +
                              (caKey.empty() ? path(caName_ + "-ca.key") : caKey) +
                              " -CAcreateserial -extfile " + path(name + ".ext") + " -out " +
                              path(name + ".pem"),
                          &rc2);
        return rc1 == 0 && rc2 == 0 ? "" : "openssl could not issue " + name;
    }
    std::string ca() const { return path(caName_ + "-ca.pem"); }
    std::string pem(const std::string& name) const { return path(name + ".pem"); }
    std::string key(const std::string& name) const { return path(name + ".key"); }
    std::string path(const std::string& name) const { return folder_ / name; }

private:
    ScratchFolder folder_;
    std::string caName_;
};

// fake_carrier.py (beside this file) as the carrier service of a test: its
// listeners (address, port, and a certificate for TLS) run in a process of
// their own, inside the test's network namespace when given. The test
// scripts its answers and reads every request it got.
class FakeCarrier {
public:
    struct Listener {
        std::string address;
        int port = 443;
        // PEM files; empty for plain HTTP.
        std::string cert;
        std::string key;
    };
    // One request as the carrier logged it.
    struct Request {
        std::string server;
        std::string method;
        std::string path;
        std::string query;
        // Where the carrier kept a POST's body; empty for other requests.
        std::string bodyFile;
        JSON_object params;
        JSON_object headers;
        bool handshakeFailed = false;
        // When the carrier had read it, in ms of its monotonic clock.
        double arrivedMs = 0;
        std::string param(const char* name) const { return params.getString(UniStr(name)).c_str(); }
        std::string header(const char* name) const {
            return headers.getString(UniStr(name)).c_str();
        }
    };

    FakeCarrier() { script("{\"rules\":[]}"); }
    FakeCarrier(const FakeCarrier&) = delete;
    FakeCarrier& operator=(const FakeCarrier&) = delete;

    // Starts the listeners and waits until they accept; empty when started.
    std::string start(const std::vector<Listener>& listeners, NetNamespace* ns = nullptr) {
        std::vector<std::string> args{"python3",  scriptPath(),
                                      "--script", folder_ / "script.json",
                                      "--log",    folder_ / "requests.log",
                                      "--ready",  folder_ / "ready"};
        for (const Listener& l : listeners) {
            std::string spec = l.address + ":" + std::to_string(l.port);
            if (!l.cert.empty()) spec += ":" + l.cert + ":" + l.key;
            args.insert(args.end(), {"--listen", spec});
        }
        if (ns != nullptr) args = ns->command(args);
        if (!process_.start(args, folder_ / "carrier.log")) return "python3 did not start";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!test_files::readFile(folder_ / "ready").empty()) return "";
            if (!process_.running()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return "the fake carrier did not come up: " + test_files::readFile(folder_ / "carrier.log");
    }
    void stop() { process_.stop(); }

    // The rules of the next requests (JSON text {"rules": [...]}), replaced
    // whole.
    void script(const std::string& json) { test_files::replaceFile(folder_ / "script.json", json); }
    // Forgets the requests so far.
    void forget() { test_files::replaceFile(folder_ / "requests.log", ""); }

    std::vector<Request> requests() const {
        std::vector<Request> all;
        for (const std::string& line :
             test_files::splitLines(test_files::readFile(folder_ / "requests.log"))) {
            if (line.empty()) continue;
            JSON_object entry;
            if (!entry.fromString(UniStr(line.c_str()))) continue;
            Request r;
            r.server = entry.getString(UniStr("server")).c_str();
            r.handshakeFailed = entry.getString(UniStr("event")).equals("handshake-failed");
            r.method = entry.getString(UniStr("method")).c_str();
            r.path = entry.getString(UniStr("path")).c_str();
            r.query = entry.getString(UniStr("query")).c_str();
            r.bodyFile = entry.getString(UniStr("body_file")).c_str();
            r.arrivedMs = entry.getDouble(UniStr("arrived_ms"));
            if (JSON_object* params = entry.getObject(UniStr("params"))) r.params = *params;
            if (JSON_object* headers = entry.getObject(UniStr("headers"))) r.headers = *headers;
            all.push_back(r);
        }
        return all;
    }
    // The requests to a server ("HOST:PORT"), failed handshakes left out.
    std::vector<Request> requestsTo(const std::string& server) const {
        std::vector<Request> some;
        for (const Request& r : requests()) {
            if (r.server == server && !r.handshakeFailed) some.push_back(r);
        }
        return some;
    }
    std::string log() const { return test_files::readFile(folder_ / "carrier.log"); }

private:
    // From the folder the build names: __FILE__ is relative under ccache's
    // base folder, and the tests run elsewhere.
    static std::string scriptPath() {
        return std::string(UNI_TESTSUPPORT_DIR) + "/fake_carrier.py";
    }

    ScratchFolder folder_;
    ChildProcess process_;
};
