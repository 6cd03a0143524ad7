/*
 * Signs a user in against the carrier's servers through a settings store, for which this object
 * acts as host: it supplies file paths, deployment settings and the sign-in callbacks. open comes
 * first, since the store the other operations use is created there. After that, a password goes
 * through one provisioning phase, while a browser sign-in runs one phase to learn the login type,
 * waits for a callback, and runs a second phase with the request that callback brought. The
 * waiting call and the callbacks share the answer fields under mutex_. Each finished attempt ends
 * in report, which prints the outcome from the store's values.
 */
#include "ProbeSignIn.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "ProbeReport.h"
#include "base/logging/UniAppender.h"
#include "base/logging/UniLogger.h"
#include "services/host/CoreResult.h"
#include "services/sso/SSOFlowHandler.h"

namespace callprobe {

namespace {

constexpr const char* kSignInSide = "signin";
constexpr const char* kConfigName = "Tavesh.ini";
constexpr const char* kSection = "[QUENBIT]\n";

// The sign-in's log lines worth a user's eye, as "signin" lines.
class SignInLineAppender : public UniAppender {
public:
    SignInLineAppender() : UniAppender("%m") {}
    void write(const UniLoggingEvent&, const char* line) override {
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        // rfind with position 0 is a prefix test: "TCS" must open the line, so a layout that put a
        // time or level before the message would hide these lines. The other two texts match
        // anywhere.
        if (text.rfind("TCS", 0) == 0 || text.find("Launching browser") != std::string::npos ||
            text.find("LoginType:") != std::string::npos) {
            say(kSignInSide, text);
        }
    }
};

// An unreadable file and an empty one both come back as "", which open treats alike for the
// certificate.
std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

ProbeSignIn::ProbeSignIn(std::string servers, std::string certificateFile, std::string settingsFile)
    : servers_(std::move(servers)),
      certificateFile_(std::move(certificateFile)),
      settingsFile_(std::move(settingsFile)) {}

ProbeSignIn::~ProbeSignIn() {
    // The store goes first because it was built on this object as its host and may log while
    // closing. The appender is then detached from both loggers before its release, so neither
    // keeps a dangling pointer. It is null when open failed early.
    store_.reset();
    for (const char* category : {TaveshCfg::LOGGER_NAME, "TaveshCore"}) {
        if (appender_ != nullptr) UniLogger::getLogger(category)->removeAppender(appender_);
    }
    if (appender_ != nullptr) appender_->release();
    if (temporary_ && !folder_.empty()) {
        // FTW_DEPTH visits a folder's contents before the folder itself, as remove fails on a
        // folder that isn't empty. FTW_PHYS doesn't follow symbolic links, so nothing outside the
        // temporary folder is deleted.
        nftw(
            folder_.c_str(),
            [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); },
            16, FTW_DEPTH | FTW_PHYS);
    }
}

// On false, why holds the reason and whatever was already set up stays for the destructor to undo.
bool ProbeSignIn::open(std::string* why) {
    certificate_ = readWhole(certificateFile_);
    if (certificate_.empty()) {
        *why = "the carrier certificate (--ca FILE) is needed to sign in";
        return false;
    }
    if (settingsFile_.empty()) {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
        char pattern[] = "/tmp/callprobe-signin-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            *why = "no temporary folder for the store";
            return false;
        }
        folder_ = pattern;
        temporary_ = true;
        settingsFile_ = folder_ + "/" + kConfigName;
        // The unnamed stream closes at the end of this statement, so the section header is on disk
        // before load reads it.
        std::ofstream(settingsFile_) << kSection;
    } else {
        const size_t slash = settingsFile_.rfind('/');
        // "conf/a.ini" gives "conf" and "a.ini" gives "."; "/a.ini" gives "", which still yields
        // "/sso/sso.db" in getFilePath.
        folder_ = slash == std::string::npos ? "." : settingsFile_.substr(0, slash);
    }
    appender_ = new SignInLineAppender();
    for (const char* category : {TaveshCfg::LOGGER_NAME, "TaveshCore"}) {
        UniLogger::getLogger(category)->setLevel(UniLogger::LEVEL_INFO);
        UniLogger::getLogger(category)->addAppender(appender_);
    }
    // settingsFile_, folder_ and certificate_ must be set by now, because the host methods answer
    // the store from them.
    store_ = std::make_unique<TaveshCfg>(*this);
    if (!store_->load()) {
        *why = "cannot read " + settingsFile_;
        return false;
    }
    store_->getSSOFlow()->setCoreJson(this);
    return true;
}

UniStr ProbeSignIn::getFilePath(int kind) {
    if (kind == FILE_KIND_CONFIG) return UniStr(settingsFile_.c_str());
    if (kind == FILE_KIND_SSO_DB) return UniStr((folder_ + "/sso/sso.db").c_str());
    return UniStr();
}

DeploymentSettings ProbeSignIn::getDeploymentSettings() {
    DeploymentSettings settings;
    settings.carrierProvisioning = true;
    settings.serverList = servers_.c_str();
    settings.tcsCertificate = certificate_.c_str();
    return settings;
}

// Needs the store from open. A result of 0 is success; otherwise the output stops after the server
// version and the reason, where there are any.
void ProbeSignIn::report(uint64_t result) {
    say(kSignInSide, "result: " + std::string(CoreResult::describe(result).c_str()));
    const ProvisioningValues values = store_->getProvisioningValues();
    if (!values.serverVersion.isEmpty()) {
        say(kSignInSide, std::string("server version: ") + values.serverVersion.c_str());
    }
    if (!values.errorReasonCode.isEmpty()) {
        say(kSignInSide, std::string("reason: ") + values.errorReasonCode.c_str());
    }
    if (result != 0) return;
    say(kSignInSide, std::string("registered server: ") + values.registeredServer.c_str() +
                         (values.registeredServerName.isEmpty()
                              ? ""
                              : std::string(" (") + values.registeredServerName.c_str() + ")"));
    SipAccount sip;
    if (account(sip)) {
        say(kSignInSide, "SIP account: " + sip.user + "@" + sip.domain + " at registrar " +
                             sip.registrar + (sip.port > 0 ? ":" + std::to_string(sip.port) : "") +
                             (sip.tls ? " over TLS" : "") + ", password ***");
    }
}

bool ProbeSignIn::account(SipAccount& out) const {
    const CfgParams values = store_->getCfgParams();
    if (values.SIP_registrar.isEmpty()) return false;
    out.user = values.SIP_authUsername.c_str();
    const std::string alias = values.SIP_alias.c_str();
    const size_t at = alias.find('@');
    out.domain = at == std::string::npos ? values.SIP_registrar.c_str() : alias.substr(at + 1);
    out.registrar = values.SIP_registrar.c_str();
    out.port = values.SIP_customportRegistrar.toInt();
    out.tls = values.SIP_registrar_useTLS;
    out.password = values.SIP_authPassword.c_str();
    return true;
}

uint64_t ProbeSignIn::provision(const std::string& login, const std::string& password) {
    store_->setUserLogin(UniStr(login.c_str()));
    store_->setUserPassword(UniStr(password.c_str()));
    LogInRequest request;
    request.attemptedLogInType = LogInType::FORCED_PASSWORD;
    const uint64_t result = store_->internal_performTCSProvisioningPhase(&request, false, false);
    report(result);
    return result;
}

uint64_t ProbeSignIn::signInWithBrowser(const std::string& login, int waitMs) {
    store_->setUserLogin(UniStr(login.c_str()));
    LogInRequest determine;
    determine.determineSupportedLogInTypes = true;
    uint64_t result = store_->internal_performTCSProvisioningPhase(&determine, false, false);
    // GOT_AUTH_TYPE is the one result that lets the sign-in go on; every other code, 0 included,
    // is reported and returned as it is.
    if (result != CoreResult::GOT_AUTH_TYPE) {
        report(result);
        return result;
    }
    if (determine.supportedLogInType == SupportedLogInTypes::PASSWORD_ONLY) {
        say(kSignInSide, "the account signs in with a password only");
        report(CoreResult::ERR_SSO_COOKIE_UNAVAILABLE);
        return CoreResult::ERR_SSO_COOKIE_UNAVAILABLE;
    }
    say(kSignInSide, "the account signs in with single sign-on: waiting for the browser");
    // Posted without holding mutex_, which the callbacks take. An answer that arrives before the
    // wait begins isn't lost, since the wait checks answered_ first.
    store_->getSSOFlow()->postCommand(
        UniStr("fetchSSOLogInCookie"),
        UniStr((std::string("{\"username\":\"") + login + "\"}").c_str()));
    LogInRequest resumed;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return answered_; });
        // Being woken isn't enough: a refusal sets answered_ too, so the cookie flag decides.
        if (!cookieFetched_) {
            say(kSignInSide, refusal_.empty() ? "no answer from the login service in time"
                                              : "the login service refused: " + refusal_);
            report(CoreResult::ERR_SSO_COOKIE_UNAVAILABLE);
            return CoreResult::ERR_SSO_COOKIE_UNAVAILABLE;
        }
        // Copied under the lock so that the second phase can run without it and a callback during
        // that phase doesn't block.
        resumed = resumed_;
    }
    say(kSignInSide, "a login cookie came back; provisioning with it");
    result = store_->internal_performTCSProvisioningPhase(&resumed, false, false);
    report(result);
    return result;
}

// Wakes the waiting sign-in without setting cookieFetched_, which leads it to the refusal branch.
// A notification "denied" with reason code "42" is shown as "denied 42".
void ProbeSignIn::requestTCSCredentials(const UniStr&, const UniStr& notification,
                                        const UniStr& errorReasonCode) {
    std::lock_guard<std::mutex> guard(mutex_);
    refusal_ = std::string(notification.c_str()) +
               (errorReasonCode.isEmpty() ? "" : std::string(" ") + errorReasonCode.c_str());
    answered_ = true;
    changed_.notify_all();
}

// Prints the address and leaves answered_ alone, so the sign-in keeps waiting.
void ProbeSignIn::needToInteractWithLogInServer(const UniStr&, const UniStr& url, uint32_t) {
    say(kSignInSide,
        std::string("the login page for a browser of the client's own: ") + url.c_str());
}

// The request and both flags change under one lock, so the woken sign-in never sees the cookie
// flag without its request.
void ProbeSignIn::resumeStartupFlow(const LogInRequest& request) {
    std::lock_guard<std::mutex> guard(mutex_);
    resumed_ = request;
    cookieFetched_ = request.cookieFetched;
    answered_ = true;
    changed_.notify_all();
}

}  // namespace callprobe
