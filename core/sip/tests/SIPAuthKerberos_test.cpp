// Kerberos client authentication of a registration against a real MIT KDC
// that the test sets up on loopback (a scratch realm with a user and a SIP
// service principal). The answer's token must be accepted by GSSAPI's
// acceptor side with the service keytab, as the user, and its signature must
// verify as the MIC of the signature text.
#include <arpa/inet.h>
#include <gssapi/gssapi.h>
#include <gssapi/gssapi_krb5.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "SIPAuthTestSupport.h"
#include "base/text/UniBase64.h"
#include "net/auth/KerberosSecurityContext.h"
#include "sip/header/SIPHeaderField.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/LogCapture.h"
#include "testsupport/LoopbackTestSupport.h"
#include "testsupport/ScratchFolder.h"

namespace {

using namespace sip_auth_test;
using sip_test::parseMessage;
using sip_test::str;

constexpr const char* kKerberosRealm = "KORVANTA.TEST";
constexpr const char* kService = "sip/registrar.korvanta.test";
constexpr const char* kUserPassword = "Kerb-Secret-42";
constexpr const char* kSipRealm = "SIP Communications Service";

bool onPath(const char* program) {
    for (const char* folder : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
        if (access((std::string(folder) + program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// A port that is free for both UDP and TCP on 127.0.0.1 now.
int freeKdcPort() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int udp = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        int port = 0;
        if (bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            getsockname(udp, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port = ntohs(address.sin_port);
        }
        const int tcp = socket(AF_INET, SOCK_STREAM, 0);
        const bool tcpFree =
            port != 0 && bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        close(udp);
        close(tcp);
        if (tcpFree) return port;
    }
    return 0;
}

std::string hexToBytes(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// One KDC for the whole suite: a realm in a scratch folder, the user
// "alice" with a password, the SIP service with a random key in a keytab.
class Kdc {
public:
    bool start(std::string& why) {
        if (!onPath("krb5kdc") || !onPath("kdb5_util") || !onPath("kadmin.local")) {
            why = "MIT KDC programs (krb5kdc, kdb5_util, kadmin.local) are not installed";
            return false;
        }
        if (!folder_.valid()) return fail(why, "no scratch folder");
        port_ = freeKdcPort();
        if (port_ == 0) return fail(why, "no free port");
        const std::string dir = folder_.path();
        const std::string port = std::to_string(port_);
        std::ofstream(dir + "/krb5.conf")
            << "[libdefaults]\n default_realm = " << kKerberosRealm
            << "\n dns_lookup_kdc = false\n dns_lookup_realm = false\n rdns = false\n"
               " udp_preference_limit = 1\n"
            << "[realms]\n " << kKerberosRealm << " = {\n  kdc = 127.0.0.1:" << port << "\n }\n";
        std::ofstream(dir + "/kdc.conf")
            << "[kdcdefaults]\n kdc_ports = " << port << "\n kdc_tcp_ports = " << port << "\n"
            << "[realms]\n " << kKerberosRealm << " = {\n  database_name = " << dir
            << "/principal\n  key_stash_file = " << dir << "/stash\n  acl_file = " << dir
            << "/kadm5.acl\n  kdc_ports = " << port << "\n  kdc_tcp_ports = " << port
            << "\n }\n[logging]\n kdc = FILE:" << dir << "/kdc.log\n";
        std::ofstream(dir + "/kadm5.acl") << "\n";
        setenv("KRB5_CONFIG", (dir + "/krb5.conf").c_str(), 1);
        setenv("KRB5_KDC_PROFILE", (dir + "/kdc.conf").c_str(), 1);
        setenv("KRB5CCNAME", ("FILE:" + dir + "/ccache").c_str(), 1);
        setenv("KRB5_KTNAME", ("FILE:" + dir + "/service.keytab").c_str(), 1);
        const std::string realm = kKerberosRealm;
        const char* steps[] = {
            "kdb5_util create -s -r REALM -P master-key-pw",
            "kadmin.local -r REALM -q 'addprinc -pw PASSWORD alice'",
            "kadmin.local -r REALM -q 'addprinc -randkey SERVICE'",
            "kadmin.local -r REALM -q 'ktadd -k DIR/service.keytab SERVICE'",
        };
        for (std::string step : steps) {
            for (const auto& [key, value] : {std::pair<std::string, std::string>{"REALM", realm},
                                             {"PASSWORD", kUserPassword},
                                             {"SERVICE", kService},
                                             {"DIR", dir}}) {
                for (size_t at; (at = step.find(key)) != std::string::npos;) {
                    step.replace(at, key.size(), value);
                }
            }
            int status = 0;
            const std::string output = loopback_test::runCommand(step + " 2>&1", &status);
            if (status != 0) return fail(why, step + ": " + output);
        }
        if (!kdc_.start({"krb5kdc", "-n", "-r", realm}, dir + "/krb5kdc.out")) {
            return fail(why, "krb5kdc did not start");
        }
        if (!loopback_test::waitListening(port_, 10000)) {
            return fail(why, "krb5kdc does not listen on " + port);
        }
        return true;
    }

private:
    static bool fail(std::string& why, const std::string& text) {
        why = text;
        return false;
    }

    ScratchFolder folder_;
    ChildProcess kdc_;
    int port_ = 0;
};

class SIPAuthKerberos : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kdc_ = new Kdc();
        if (!kdc_->start(why_)) {
            started_ = false;
            return;
        }
        started_ = true;
    }
    static void TearDownTestSuite() {
        delete kdc_;
        kdc_ = nullptr;
    }
    void SetUp() override {
        if (!started_) {
            if (why_.find("not installed") != std::string::npos) GTEST_SKIP() << why_;
            FAIL() << "KDC set-up failed: " << why_;
        }
        endpoint.config.registrarHost = "korvanta.test";
        endpoint.config.authUser = "alice";
        endpoint.config.authPassword = kUserPassword;
        client = UniRef<ContextRegClient>::adopt(new ContextRegClient("alice", "korvanta.test"));
        client->state = SIPRegistrationClient::STATE_REGISTERING;
        endpoint.regClients.push_back(UniRef<FakeRegClient>(client.get()));
    }
    void TearDown() override {
        auth.stop();
        for (auto& transaction : own_) transaction->deleteTimers();
    }
    void challengeRegister() {
        UniRef<SIPMessage> message =
            parseMessage(request("REGISTER", "sip:korvanta.test", "sip:alice@korvanta.test",
                                 "sip:alice@korvanta.test", 1, "Expires: 900\r\n"));
        auto transaction = UniRef<SIPTransaction>::adopt(
            new SIPTransaction(&owner_, message.get(), SIPTransaction::ROLE_CLIENT));
        own_.push_back(transaction);
        const std::string value = std::string("Kerberos realm=\"") + kSipRealm +
                                  "\", targetname=\"" + kService +
                                  "\", version=4, opaque=\"C0FFEE\"";
        transaction->setLastResponse(
            responseTo(message.get(), 401, "WWW-Authenticate: " + value + "\r\n").get());
        ASSERT_TRUE(auth.onChallenge(401, transaction.get(), UniStr(value.c_str())));
        ASSERT_TRUE(waitIdle(auth));
    }

    static Kdc* kdc_;
    static bool started_;
    static std::string why_;

    AuthEndpoint endpoint;
    ScriptedListener listener;
    FakeAuthHost host{&endpoint};
    SIPAuth auth{&host};
    UniRef<ContextRegClient> client;

private:
    SilentOwner owner_;
    std::vector<UniRef<SIPTransaction>> own_;
};

Kdc* SIPAuthKerberos::kdc_ = nullptr;
bool SIPAuthKerberos::started_ = false;
std::string SIPAuthKerberos::why_;

TEST_F(SIPAuthKerberos, ServiceAcceptsTheTokenAndVerifiesTheSignature) {
    LogCapture log({kLogCategory, "dedizezuvozav.Kerberos"}, UniLogger::LEVEL_DEBUG);
    challengeRegister();
    ASSERT_EQ(host.sentCount(), 1u);
    UniRef<SIPMessage> sent = host.sentAt(0);
    const SIPAuthParams answer(
        UniStr(fieldValue(sent.get(), SIPHeaderField::KIND_AUTHORIZATION).c_str()));
    ASSERT_TRUE(answer.isValid());
    EXPECT_STREQ(answer.getScheme().c_str(), "Kerberos");
    EXPECT_STREQ(answer.get("targetname").c_str(), kService);
    EXPECT_STREQ(answer.get("opaque").c_str(), "C0FFEE");
    ASSERT_TRUE(answer.has("gssapi-data"));

    // The service side: accept the AP-REQ with the keytab.
    const UniStr token = answer.get("gssapi-data");
    DecoderBase64 decoder;
    std::string bytes(static_cast<size_t>(CodecBase64::getDecodedLength(token)) + 3, '\0');
    bytes.resize(static_cast<size_t>(decoder.decode(token.c_str(), token.length(), bytes.data())));
    OM_uint32 minor = 0;
    gss_cred_id_t serviceCredentials = GSS_C_NO_CREDENTIAL;
    ASSERT_FALSE(
        GSS_ERROR(gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, GSS_C_NO_OID_SET,
                                   GSS_C_ACCEPT, &serviceCredentials, nullptr, nullptr)));
    gss_ctx_id_t context = GSS_C_NO_CONTEXT;
    gss_buffer_desc input = {bytes.size(), bytes.data()};
    gss_buffer_desc output = GSS_C_EMPTY_BUFFER;
    gss_name_t source = GSS_C_NO_NAME;
    const OM_uint32 accepted = gss_accept_sec_context(&minor, &context, serviceCredentials, &input,
                                                      GSS_C_NO_CHANNEL_BINDINGS, &source, nullptr,
                                                      &output, nullptr, nullptr, nullptr);
    EXPECT_EQ(accepted, static_cast<OM_uint32>(GSS_S_COMPLETE));
    gss_buffer_desc sourceName = GSS_C_EMPTY_BUFFER;
    gss_display_name(&minor, source, &sourceName, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(sourceName.value), sourceName.length),
              std::string("alice@") + kKerberosRealm);

    // The signature: the MIC of the signature text with the answer's values.
    const int cnum = std::stoi(str(answer.get("cnum")));
    const UniStr text =
        SIPAuth::buildSignatureText("Kerberos", answer.get("crand"), cnum, kSipRealm, kService,
                                    sent.get(), sent->getCSeqNumber());
    std::string mic = hexToBytes(str(answer.get("response")));
    gss_buffer_desc message = {static_cast<size_t>(text.length()), const_cast<char*>(text.c_str())};
    gss_buffer_desc token2 = {mic.size(), mic.data()};
    EXPECT_EQ(gss_verify_mic(&minor, context, &message, &token2, nullptr),
              static_cast<OM_uint32>(GSS_S_COMPLETE));
    // A different text does not verify.
    const UniStr other =
        SIPAuth::buildSignatureText("Kerberos", answer.get("crand"), cnum + 1, kSipRealm, kService,
                                    sent.get(), sent->getCSeqNumber());
    gss_buffer_desc otherMessage = {static_cast<size_t>(other.length()),
                                    const_cast<char*>(other.c_str())};
    EXPECT_TRUE(GSS_ERROR(gss_verify_mic(&minor, context, &otherMessage, &token2, nullptr)));

    // Neither the password nor the token reached the log.
    EXPECT_FALSE(log.has(kUserPassword));
    EXPECT_FALSE(log.has(str(token).substr(0, 40)));
    EXPECT_FALSE(log.has(str(answer.get("response"))));

    gss_release_buffer(&minor, &sourceName);
    gss_release_buffer(&minor, &output);
    gss_release_name(&minor, &source);
    gss_delete_sec_context(&minor, &context, GSS_C_NO_BUFFER);
    gss_release_cred(&minor, &serviceCredentials);
}

TEST_F(SIPAuthKerberos, WrongPasswordIsReportedAndNotRetriedForever) {
    endpoint.listener = &listener;
    listener.secret = "not-the-password";
    challengeRegister();
    EXPECT_EQ(host.sentCount(), 0u);
    // Each failed step is reported; a new context is tried a bounded number
    // of times, asking the user again with the retry flag.
    ASSERT_EQ(listener.requests.size(), static_cast<size_t>(SIPAuth::kMaxHandshakeRestarts + 1));
    EXPECT_FALSE(listener.requests[0].retry);
    EXPECT_TRUE(listener.requests[1].retry);
    EXPECT_EQ(listener.resultsCopy(), (std::vector<std::pair<std::string, bool>>(
                                          SIPAuth::kMaxHandshakeRestarts + 1, {kSipRealm, false})));
    std::lock_guard<std::mutex> guard(host.mutex);
    ASSERT_EQ(host.statuses.size(), 1u);
    EXPECT_EQ(host.statuses[0].first, SIPRegistrationClient::STATE_UNREGISTERED);
}

}  // namespace
