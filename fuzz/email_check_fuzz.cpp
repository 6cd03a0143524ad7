// Fuzz target of the e-mail check's reply: the input is the reply body, read
// by the HTTP client into fields and handed to the single-sign-on flow's
// login-type look-up.
// What must hold: the result is one of 0, -1, -4 and -5; a success gives a
// login type other than -1 and never 2 (kept as 1); single sign-on is only
// offered with an https login page.
#include <cstddef>
#include <cstdint>
#include <string>

#include "SignInFuzzSupport.h"
#include "base/logging/UniLogger.h"
#include "net/tls/AuthCertificate.h"
#include "platform/launchservices/UrlOpener.h"
#include "services/host/ConnectionSettings.h"
#include "services/provisioning/CarrierCertificate.h"
#include "services/secret/ProtectedValues.h"
#include "services/sso/SSOFlowHandler.h"

namespace {

UniStr certificatePem() {
    auto* made =
        new AuthCertificate(UniStr("tcs.example"), 1, 2, AuthCertificate::MIN_RSA_KEY_BITS,
                            AuthCertificate::CERT_ENC_X509_ASN, AuthCertificate::KEX_ALGO_EC_KEY,
                            AuthCertificate::CERT_FINGERPRINT_SHA256);
    UniStr pem;
    made->toPem(pem);
    made->release();
    return pem;
}

struct Flow {
    fuzz_support::ScratchFolder folder;
    fuzz_support::FixedRunner runner;
    ConnectionSettings connection;
    CarrierCertificate certificate{certificatePem(), nullptr};
    RecordingUrlOpener browser;
    ProtectedValues keys{UniStr((folder.path() + "secret.key").c_str()),
                         UniLogger::getLogger("fuzz.sso")};
    SSOFlowHandler* flow = nullptr;
    Flow() {
        SSOFlowHandler::Settings settings;
        settings.connection = &connection;
        settings.certificate = &certificate;
        settings.cookieStorePath = UniStr((folder.path() + "sso/sso.db").c_str());
        settings.keys = &keys;
        settings.browser = &browser;
        settings.runner = &runner;
        flow = new SSOFlowHandler(settings);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 32 * 1024) return 0;
    static Flow* f = new Flow();
    f->runner.set("api=emailCheck", fuzz_support::replyOfBody(fuzz_support::asText(data, size)));
    // Forgets the cache, so that the reply is asked for.
    f->flow->junkTheStoredCookieForUser(UniStr("fuzz@example.com"));
    int type = -2;
    UniStr error;
    const int result = f->flow->fetchLoginType(UniStr("tcs.example"), UniStr("198.51.100.1"),
                                               UniStr("fuzz@example.com"), type, error);
    FUZZ_CHECK(result == 0 || result == -1 || result == -4 || result == -5);
    if (result != 0) {
        FUZZ_CHECK(type == -1);
        return 0;
    }
    FUZZ_CHECK(type != -1 && type != 2);
    SSOLoginTypeInfo info;
    FUZZ_CHECK(f->flow->getLoginTypeInfo(info));
    if (type == 1) FUZZ_CHECK(info.loginServiceURL.startsWith("https://"));
    return 0;
}
