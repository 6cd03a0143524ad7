// The core object's accessors of its endpoint handler, its lines, its
// configuration store and sign-in, and the host's network identity: each
// finds the part it needs (none while shutting down, or before the start-up
// made it) and forwards; the store does the work and keeps its own lock.

#include "app/core/CoreStatisticsRule.h"
#include "app/core/TaveshCore.h"
#include "calls/endpoint/EndpointHandler.h"
#include "calls/handler/CallHandler.h"
#include "calls/line/LinesManager.h"
#include "net/socket/NetUtils.h"
#include "services/config/TaveshCfg.h"
#include "services/upload/StatisticsSender.h"
#include "services/vam/VAMHandler.h"

// ---- endpoint handlers and lines ----------------------------------------------------------------

UniRef<EndpointHandler> TaveshCore::getEndpointHandler() const {
    if (shutdown_.isShuttingDown()) return UniRef<EndpointHandler>();
    return parts_.endpoints.getSip();
}

int TaveshCore::getNumRegistrationSuccesses() const {
    const UniRef<EndpointHandler> sip = getEndpointHandler();
    return sip ? sip->getSuccessfulRegistrationsTotal() : 0;
}

int TaveshCore::getNumLines() const {
    const std::shared_ptr<LinesManager> lines = getLinesManager();
    return lines != nullptr ? lines->getNumLines() : 0;
}

UniRef<CallHandler> TaveshCore::getCallHandler(int line) const {
    const std::shared_ptr<LinesManager> lines = getLinesManager();
    if (lines == nullptr) return UniRef<CallHandler>();
    const UniRef<LineController> controller = lines->getLineController(line);
    return controller ? controller->getCallHandler() : UniRef<CallHandler>();
}

bool TaveshCore::hasCalls() const {
    return countCalls() > 0;
}

// ---- configuration, sign-in and provisioning ----------------------------------------------------

CfgParams TaveshCore::getCfgParams() const {
    const std::shared_ptr<TaveshCfg> config = parts_.config.get();
    return config != nullptr ? config->getCfgParams() : CfgParams();
}

bool TaveshCore::setCfgParams(CfgParams& values, bool skipAudioReinit, bool skipVideoReinit,
                              bool refuseEndpointRestart) {
    if (const std::shared_ptr<VAMHandler> vam = parts_.vam.get()) vam->configure(values);
    const std::shared_ptr<TaveshCfg> config = parts_.config.get();
    if (config == nullptr) return false;
    const int refused =
        config->setCfgParams(values, skipAudioReinit, skipVideoReinit, refuseEndpointRestart);
    // disableScreensaver may have changed during a call.
    updateScreensaver(countCalls());
    updateStatisticsSender(values);
    return refused == 0;
}

UserSettingsParams TaveshCore::getUserSettings() const {
    const std::shared_ptr<TaveshCfg> config = parts_.config.get();
    return config != nullptr ? config->getUserSettings() : UserSettingsParams();
}

bool TaveshCore::setUserSettings(const UserSettingsParams& settings) {
    const std::shared_ptr<TaveshCfg> config = parts_.config.get();
    return config != nullptr && config->setUserSettings(settings);
}

bool TaveshCore::isPellamorMode() const {
    const std::shared_ptr<TaveshCfg> config = parts_.config.get();
    return config != nullptr && config->isPellamorMode();
}

HttpTunnel TaveshCore::getHttpProxyParams() const {
    const std::shared_ptr<TaveshCfg> config = parts_.config.get();
    return config != nullptr ? config->getConnectionSettings().getProxy() : HttpTunnel();
}

void TaveshCore::setHttpProxy(const UniStr& host, int port, const UniStr& user,
                              const UniStr& password) {
    const std::shared_ptr<TaveshCfg> config = parts_.config.get();
    if (config == nullptr) return;
    HttpTunnel proxy;
    proxy.setProxy(!host.isEmpty(), host.c_str(), port, user.c_str(), password.c_str());
    config->getConnectionSettings().setProxy(proxy);
}

UniStr TaveshCore::getLoginUser() const {
    const std::shared_ptr<TaveshCfg> config = parts_.config.get();
    return config != nullptr ? config->getProvisioningValues().userLogin : UniStr();
}

void TaveshCore::setLoginUser(const UniStr& text) {
    if (const std::shared_ptr<TaveshCfg> config = parts_.config.get()) config->setUserLogin(text);
}

void TaveshCore::setLoginPassword(const UniStr& password) {
    if (const std::shared_ptr<TaveshCfg> config = parts_.config.get())
        config->setUserPassword(password);
}

void TaveshCore::setProvisioningServers(const UniStr& list) {
    if (const std::shared_ptr<TaveshCfg> config = parts_.config.get())
        config->setUserDefinedServerList(list);
}

UniStr TaveshCore::getLastUserTCS() const {
    const std::shared_ptr<TaveshCfg> config = parts_.config.get();
    if (config == nullptr) return UniStr();
    const UniStr set = config->getProvisioningValues().userDefinedList;
    return set.isEmpty() ? config->getLastUserTCS() : set;
}

UniStr TaveshCore::getSavedLoginUser() const {
    const std::shared_ptr<TaveshCfg> config = parts_.config.get();
    return config != nullptr ? config->getLoginUser() : UniStr();
}

bool TaveshCore::setSavedLoginUser(const UniStr& user) {
    const std::shared_ptr<TaveshCfg> config = parts_.config.get();
    return config != nullptr && config->setLoginUser(user);
}

UniStr TaveshCore::getSavedLoginData() const {
    const std::shared_ptr<TaveshCfg> config = parts_.config.get();
    return config != nullptr ? config->getLoginData() : UniStr();
}

bool TaveshCore::setSavedLoginData(const UniStr& data) {
    const std::shared_ptr<TaveshCfg> config = parts_.config.get();
    return config != nullptr && config->setLoginData(data);
}

bool TaveshCore::performUpdate() {
    const std::shared_ptr<TaveshCfg> config = parts_.config.get();
    return config != nullptr && config->startUpdate();
}

bool TaveshCore::stopUpdate() {
    const std::shared_ptr<TaveshCfg> config = parts_.config.get();
    if (config == nullptr) return false;
    config->stopUpdate();
    return true;
}

bool TaveshCore::setVersionToSkip(const UniStr& version) {
    const std::shared_ptr<TaveshCfg> config = parts_.config.get();
    return config != nullptr && config->setVersionToSkip(version);
}

namespace {

// One text of the last sign-in, empty without a store.
template <typename Read>
UniStr signInText(const std::shared_ptr<TaveshCfg>& config, Read read) {
    return config != nullptr ? read(config->getProvisioningValues()) : UniStr();
}

template <typename Read>
UniStr provisionedText(const std::shared_ptr<TaveshCfg>& config, Read read) {
    return config != nullptr ? read(config->getProvisionedValues()) : UniStr();
}

}  // namespace

UniStr TaveshCore::getLatestVersion() const {
    return signInText(parts_.config.get(),
                      [](const ProvisioningValues& v) { return v.latestVersion; });
}

UniStr TaveshCore::getMinRequiredVersion() const {
    return signInText(parts_.config.get(),
                      [](const ProvisioningValues& v) { return v.requiredVersion; });
}

UniStr TaveshCore::getHelpButtonURL() const {
    return provisionedText(parts_.config.get(),
                           [](const ProvisionedValues& v) { return v.helpButtonUrl; });
}

UniStr TaveshCore::getBandwidthTestDestination() const {
    return provisionedText(parts_.config.get(),
                           [](const ProvisionedValues& v) { return v.bandwidthTestDestination; });
}

UniStr TaveshCore::getCustomURL1() const {
    return provisionedText(parts_.config.get(),
                           [](const ProvisionedValues& v) { return v.customUrl1; });
}

UniStr TaveshCore::getCustomURL2() const {
    return provisionedText(parts_.config.get(),
                           [](const ProvisionedValues& v) { return v.customUrl2; });
}

UniStr TaveshCore::getCustomURL3() const {
    return provisionedText(parts_.config.get(),
                           [](const ProvisionedValues& v) { return v.customUrl3; });
}

UniStr TaveshCore::getRegisterURL() const {
    return signInText(parts_.config.get(),
                      [](const ProvisioningValues& v) { return v.registerURL; });
}

UniStr TaveshCore::getPasswordRecoveryURL() const {
    return signInText(parts_.config.get(),
                      [](const ProvisioningValues& v) { return v.passwordRecoveryURL; });
}

UniStr TaveshCore::getOnlineHelpURL() const {
    return signInText(parts_.config.get(),
                      [](const ProvisioningValues& v) { return v.onlineHelpURL; });
}

UniStr TaveshCore::getSelfSignupDomainFilter() const {
    return getCfgParams().selfSignupDomainFilter;
}

UniStr TaveshCore::getErrorReasonCode() const {
    return signInText(parts_.config.get(),
                      [](const ProvisioningValues& v) { return v.errorReasonCode; });
}

UniStr TaveshCore::getAccountValidationURL() const {
    return signInText(parts_.config.get(),
                      [](const ProvisioningValues& v) { return v.accountValidationURL; });
}

UniStr TaveshCore::getCfgAccessPassword() const {
    const std::shared_ptr<TaveshCfg> config = parts_.config.get();
    return config != nullptr ? config->getAccessPassword() : UniStr();
}

void TaveshCore::updateStatisticsSender(const CfgParams& /*values*/) {
    if (const std::shared_ptr<StatisticsSender> sender = parts_.statisticsSender.get())
        sender->setEnabled(CoreStatisticsRule::isSendingEnabled(parts_));
}

// ---- network identity ---------------------------------------------------------------------------

UniStr TaveshCore::getHostAndDomainName() {
    return NetUtils::getHostAndDomainName();
}

UniStrList TaveshCore::getLocalIPAddresses() {
    NetUtils::initSocketLibrary();
    UniStrList addresses = NetUtils::getLocalIPv4Addresses();
    NetUtils::cleanupSocketLibrary();
    return addresses;
}

UniStrList TaveshCore::getMacAddresses() {
    return NetUtils::getMACAddresses();
}
