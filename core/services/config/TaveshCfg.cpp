#include "services/config/TaveshCfg.h"

#include <mutex>
#include <string>
#include <vector>

#include "base/logging/UniLogger.h"
#include "base/text/UniBase64.h"
#include "log/config/UniConfigSections.h"
#include "net/http/HttpResponse.h"
#include "net/socket/NetUtils.h"
#include "services/config/CfgApplyPlan.h"
#include "services/config/CfgDebugText.h"
#include "services/host/CoreIdentity.h"
#include "services/host/HttpRequestRunner.h"
#include "services/secret/SecretKeyFile.h"
#include "services/sso/SSOFlowHandler.h"
#include "services/update/TaveshUpdate.h"
#include "settings/CfgFieldTable.h"

namespace {

using Lock = std::lock_guard<UniMutex>;

constexpr const char* kAecSectionPrefix = "AEC_";
constexpr int kLinesStandalone = 2;
constexpr int kLinesCarrier = 1;

UniStr configFolderOf(const UniStr& path) {
    const int slash = path.lastIndexOf('/');
    return slash < 0 ? UniStr(".") : path.substring(0, slash);
}

UniStr keyFilePathFor(const UniStr& configPath) {
    return configFolderOf(configPath) + "/" + SecretKeyFile::FILE_NAME;
}

TaveshCfgSeams seamsWithNetwork(LocalNetwork& network) {
    TaveshCfgSeams seams;
    seams.network = &network;
    return seams;
}

ProvisioningSignIn::Seams signInSeams(LocalNetwork& network, HttpRequestRunner& runner,
                                      const TaveshCfgSeams& seams) {
    ProvisioningSignIn::Seams signIn;
    signIn.network = &network;
    signIn.runner = &runner;
    signIn.random = seams.random;
    return signIn;
}

}  // namespace

TaveshCfg::TaveshCfg(ConfigStoreHost& core) : TaveshCfg(core, TaveshCfgSeams()) {}

TaveshCfg::TaveshCfg(ConfigStoreHost& core, LocalNetwork& network)
    : TaveshCfg(core, seamsWithNetwork(network)) {}

TaveshCfg::TaveshCfg(ConfigStoreHost& core, const TaveshCfgSeams& seams)
    : core_(core),
      network_(seams.network != nullptr ? *seams.network : LocalNetwork::system()),
      runner_(seams.runner != nullptr ? *seams.runner : HttpRequestRunner::network()),
      logger_(UniLogger::getLogger(LOGGER_NAME)),
      deployment_(core.getDeploymentSettings()),
      file_(core.getFilePath(ConfigStoreHost::FILE_KIND_CONFIG),
            core.getCompanyName().toUpperCase(), logger_),
      secrets_(keyFilePathFor(file_.getPath()), logger_),
      fileKeys_(secrets_, logger_),
      chooser_(network_, logger_),
      provisioning_(network_, logger_),
      certificate_(deployment_.tcsCertificate, logger_),
      signIn_(std::make_unique<ProvisioningSignIn>(deployment_, *this, core, certificate_,
                                                   connectionSettings_,
                                                   signInSeams(network_, runner_, seams), logger_)),
      clientApi_(signIn_->state(), certificate_, connectionSettings_, runner_),
      updateCheck_(signIn_->state(), connectionSettings_, runner_, logger_) {
    // Echo-canceller settings of old versions lived in sections of this file;
    // they are dropped once, and the file is written back only when one was
    // there.
    file_.update([](UniConfigSections& file) {
        bool removed = false;
        for (int i = file.getSectionCount() - 1; i >= 0; --i) {
            const UniStr name = file.getSectionName(i);
            if (name.startsWith(kAecSectionPrefix)) {
                file.removeSection(name);
                removed = true;
            }
        }
        return removed;
    });
    logger_->info("Config file is \"%s\"", file_.getPath().c_str());
    logger_->info("Config section is \"%s\"", file_.getSection().c_str());

    buildDefaults();
    NetUtils::initSocketLibrary();
    const UniStrList addresses = network_.localIPv4Addresses();
    {
        Lock lock(mutex_);
        localAddresses_ = addresses;
    }
    logger_->info("Local IP addresses list: %s",
                  LocalAddressChooser::describeList(addresses).c_str());
    if (!deployment_.carrierProvisioning) resetCurrentToDefaults();
    {
        Lock lock(mutex_);
        defaults_.debug = CfgDebugText::DEFAULT_OBJECT;
    }
    if (deployment_.carrierProvisioning) {
        SSOFlowHandler::Settings flow;
        flow.connection = &connectionSettings_;
        flow.certificate = &certificate_;
        flow.cookieStorePath = core_.getFilePath(ConfigStoreHost::FILE_KIND_SSO_DB);
        flow.keys = &secrets_;
        flow.browser = seams.browser;
        flow.runner = &runner_;
        flow.clock = seams.clock;
        flow.timerManager = seams.timerManager;
        flow.timerCheckMs = seams.ssoTimerCheckMs;
        ssoFlow_ = std::make_unique<SSOFlowHandler>(flow);
        signIn_->setSSOFlow(ssoFlow_.get());
    }
}

TaveshCfg::~TaveshCfg() {
    // The downloader uses the certificate and the connection settings.
    {
        std::lock_guard<std::mutex> lock(updateMutex_);
        if (update_ != nullptr) {
            update_->stop(true);
            update_->release();
            update_ = nullptr;
        }
    }
    // The sign-in stops asking the flow before the flow goes.
    signIn_->setSSOFlow(nullptr);
    ssoFlow_.reset();
    signIn_->deleteClusterProbe();
    NetUtils::cleanupSocketLibrary();
}

void TaveshCfg::buildDefaults() {
    Lock lock(mutex_);
    CfgParams& d = defaults_;
    d.capClassesRxEnabled = CFG_CODECS_ALL;
    d.capClassesTxEnabled = CFG_CODECS_ALL;
    d.capClassesRxPreference = CFG_CODECS_ALL;
    d.capClassesTxPreference = CFG_CODECS_ALL;
    d.capClassesH239RxEnabled = CFG_CODECS_PRESENTATION;
    d.capClassesH239TxEnabled = CFG_CODECS_PRESENTATION;
    d.capClassesH239RxPreference = CFG_CODECS_PRESENTATION;
    d.capClassesH239TxPreference = CFG_CODECS_PRESENTATION;
    d.setDefaultVideoFormats(true);
    d.maxRateUL = DEFAULT_MAX_RATE;
    d.maxRateDL = DEFAULT_MAX_RATE;
    for (bool CfgParams::*on :
         {&CfgParams::enableCallIP, &CfgParams::enableCfgAutostart, &CfgParams::enableH224,
          &CfgParams::enableH239, &CfgParams::enableVideoShare, &CfgParams::enableMCU,
          &CfgParams::enableVAM, &CfgParams::enableVCR, &CfgParams::enableQoS,
          &CfgParams::enableSIP, &CfgParams::enableCfgNet, &CfgParams::enableCfgSIP,
          &CfgParams::enableRegistrar, &CfgParams::enableOutboundProxy}) {
        d.*on = true;
    }
    d.forceRegistrar = false;
    d.enableUpgrades = false;
    if (deployment_.carrierProvisioning) {
        // Until provisioning grants them.
        d.enableH239 = false;
        d.SIP_enablePresence = false;
    }
    d.SIP_alias = DEFAULT_SIP_ALIAS;
    d.inCallLayoutConfiguration = UniStr();
    d.pipPositionLeft = UniStr();
    d.pipPositionRight = UniStr();
    d.pipPositionTop = UniStr();
    d.pipPositionBottom = UniStr();
    d.resetH264Preferences();
    d.debugMode = false;
    provisioned_.numLines = deployment_.carrierProvisioning ? kLinesCarrier : kLinesStandalone;
}

CfgFileContext TaveshCfg::fileContext() {
    CfgFileContext context;
    context.carrierProvisioning = deployment_.carrierProvisioning;
    context.pellamorService = deployment_.pellamorService;
    context.highEndVideo = core_.isHighEndVideoEnabled();
    return context;
}

void TaveshCfg::storeCurrent(const CfgParams& values) {
    Lock lock(mutex_);
    current_ = values;
    ++generation_;
}

void TaveshCfg::resetCurrentToDefaults() {
    CfgParams values;
    {
        Lock lock(mutex_);
        defaults_.normalize();
        values = defaults_;
    }
    storeCurrent(values);
    GuessLocalAddress();
}

bool TaveshCfg::load() {
    CfgParams values = getCfgParams();
    CfgStoreKeys keys;
    const CfgFileContext context = fileContext();
    std::vector<const CfgField*> inFile;
    const bool read = file_.read([&](UniConfigSections& file) {
        fileKeys_.load(file, file_.getSection(), context, values, keys);
        for (const CfgField& field : cfgFieldTable()) {
            if (field.fileKey != nullptr && field.bits == CfgBits::None &&
                file.hasKeyC(file_.getSection(), field.fileKey))
                inFile.push_back(&field);
        }
    });
    if (!read) return false;
    const CfgParams found = values;
    values.normalize();
    logReplaced(inFile, found, values);
    {
        Lock lock(mutex_);
        current_ = values;
        ++generation_;
        accessPassword_ = keys.accessPassword;
    }
    GuessLocalAddress();
    return true;
}

// Every value of the file (the rows inFile whose keys it held) that the
// normalisation replaced, with its key, the value found and the value used
// (secrets never shown).
void TaveshCfg::logReplaced(const std::vector<const CfgField*>& inFile, const CfgParams& found,
                            const CfgParams& used) {
    for (const CfgField* row : inFile) {
        const CfgField& field = *row;
        if (cfgFieldEquals(field, found, used)) continue;
        if (field.secret != CfgSecret::None) {
            logger_->warn("%s: the value found is replaced.", field.fileKey);
            continue;
        }
        logger_->warn("%s: the value \"%s\" found is replaced by \"%s\".", field.fileKey,
                      cfgFieldText(field, found).c_str(), cfgFieldText(field, used).c_str());
    }
}

bool TaveshCfg::save() {
    CfgParams values;
    CfgStoreKeys keys;
    {
        Lock lock(mutex_);
        values = current_;
        keys.accessPassword = accessPassword_;
    }
    const CfgFileContext context = fileContext();
    bool complete = true;
    const bool written = file_.update([&](UniConfigSections& file) {
        complete = fileKeys_.save(file, file_.getSection(), context, values, keys);
        return true;
    });
    return written && complete;
}

CfgParams TaveshCfg::getCfgParams() const {
    Lock lock(mutex_);
    return current_;
}

CfgParams TaveshCfg::getDefaultCfgParams() const {
    Lock lock(mutex_);
    return defaults_;
}

bool TaveshCfg::hasCameraDeviceKey() {
    bool found = false;
    file_.read([&](UniConfigSections& file) {
        found = file.hasKeyC(file_.getSection(), CfgFileKeys::KEY_CAMERA_DEVICE);
    });
    return found;
}

UniStr TaveshCfg::getLoginUser() {
    return file_.readKey(KEY_LOGIN_USER);
}

bool TaveshCfg::setLoginUser(const UniStrAbstract& user) {
    return file_.writeKey(KEY_LOGIN_USER, user);
}

UniStr TaveshCfg::getLoginData() {
    // Bytes: base64 in the older form, and base64 inside the protected one.
    const UniStr stored = file_.readKey(KEY_LOGIN_DATA);
    if (!ProtectedValues::isProtected(stored)) return DecoderBase64().decode(stored);
    return DecoderBase64().decode(
        secrets_.reveal(KEY_LOGIN_DATA, stored, ProtectedValues::LegacyForm::Plain));
}

bool TaveshCfg::setLoginData(const UniStrAbstract& data) {
    UniStr stored;
    if (!data.isEmpty()) {
        const UniStr text = EncoderBase64().encode(data.c_str(), data.length());
        if (!secrets_.conceal(KEY_LOGIN_DATA, text, stored)) return false;
    }
    return file_.writeKey(KEY_LOGIN_DATA, stored);
}

UniStr TaveshCfg::getLastUserTCS() {
    {
        Lock lock(mutex_);
        if (!lastUserTCS_.isEmpty()) return lastUserTCS_;
    }
    const UniStr value = file_.readKey(KEY_LAST_USER_TCS);
    Lock lock(mutex_);
    if (lastUserTCS_.isEmpty()) lastUserTCS_ = value;
    return lastUserTCS_;
}

bool TaveshCfg::setLastUserTCS(const UniStrAbstract& list) {
    {
        Lock lock(mutex_);
        lastUserTCS_ = list;
    }
    return file_.writeKey(KEY_LAST_USER_TCS, list);
}

UniStr TaveshCfg::getAccessPassword() const {
    Lock lock(mutex_);
    return accessPassword_;
}

DSocketAddr TaveshCfg::getNatAddress() const {
    DSocketAddr address;
    address.setFromIPString(getText(&CfgParams::IPNAT));
    return address;
}

void TaveshCfg::postEvent(int kind) {
    core_.postCoreEventText(kind, UniStr());
}

int TaveshCfg::setCfgParams(CfgParams& values, bool skipAudioReinit, bool skipVideoReinit,
                            bool refuseEndpointRestart) {
    values.normalize();
    const CfgApplyPlan plan = CfgApplyPlan::of(getCfgParams(), values);
    if (plan.refusedWhen(refuseEndpointRestart)) return 1;

    storeCurrent(values);
    if (values.AutoSelectLocalInterface) GuessLocalAddress();
    if (!deferAutostart_.load()) {
        logger_->info("Application autostart set to %s", values.autostart ? "enabled" : "disabled");
        core_.setLoginItem(values.autostart);
    }
    save();
    setAecAlgorithm(values.aecAlgorithm);

    if ((plan.mask & CFG_CHANGED_AUDIO) != 0 && !skipAudioReinit) {
        core_.initAudioCapture(values);
        core_.initAudioPlayback(values);
        core_.initNotifications(values);
        setMicDevice(values.micDevice);
        setSpeakerDevice(values.speakerDevice);
        setRingNotifications(values.ringNotifications);
    }
    if ((plan.mask & CFG_CHANGED_VIDEO) != 0 && !skipVideoReinit) {
        const bool opened = core_.reinitVideoSubsystem(values);
        setCameraDevice(opened ? values.cameraDevice : UniStr());
        const int lines = core_.getNumLines();
        for (int line = 0; line < lines; ++line) core_.applyCaptureFormatToLine(line, true);
    } else if (plan.reselectCameraFormat) {
        core_.selectVideoCaptureFormat(values.getMaxVideoWidth(), values.getMaxVideoHeight(),
                                       CfgApplyPlan::RESELECT_NS_PER_FRAME);
    }

    if (!refuseEndpointRestart) {
        if (plan.portsChanged) {
            postEvent(ConfigStoreHost::CORE_EVENT_UNINIT_ENDPOINT_SIP);
            postEvent(ConfigStoreHost::CORE_EVENT_INIT_ENDPOINT_SIP);
            return 0;
        }
        if (plan.sipRestart) {
            const bool tunnelOn = (plan.mask & CFG_CHANGED_TUNNEL) != 0 && values.transit_enabled;
            postEvent(plan.sipSwitchedOff || tunnelOn
                          ? ConfigStoreHost::CORE_EVENT_UNINIT_ENDPOINT_SIP
                          : ConfigStoreHost::CORE_EVENT_INIT_ENDPOINT_SIP);
        } else if (plan.ratesChanged) {
            core_.setEndpointCallRates(values.RateDL, values.RateUL);
        }
    }
    if ((plan.mask & CFG_CHANGED_TUNNEL) != 0) {
        if (values.transit_enabled) {
            postEvent(ConfigStoreHost::CORE_EVENT_INIT_REALTUNNELCLIENT);
            postEvent(ConfigStoreHost::CORE_EVENT_INIT_REALTUNNELCLIENT);
        } else {
            postEvent(ConfigStoreHost::CORE_EVENT_UNINIT_REALTUNNELCLIENT);
            postEvent(ConfigStoreHost::CORE_EVENT_INIT_ENDPOINT_SIP);
            postEvent(ConfigStoreHost::CORE_EVENT_UNINIT_REALTUNNELCLIENT);
        }
    }
    return 0;
}

bool TaveshCfg::setUserSettings(const UserSettingsParams& settings) {
    if (!settings.isValid()) {
        logger_->warn("Invalid user settings, discarded new user setting: %s.",
                      settings.toString().c_str());
        return false;
    }
    logger_->info("Setting new user setting: %s.", settings.toString().c_str());
    Lock lock(mutex_);
    userSettings_ = settings;
    userSettingsReceived_ = true;
    return true;
}

bool TaveshCfg::hasUserSettings() const {
    Lock lock(mutex_);
    return userSettingsReceived_;
}

UserSettingsParams TaveshCfg::getUserSettings() const {
    Lock lock(mutex_);
    return userSettings_;
}

void TaveshCfg::setText(UniStr CfgParams::*field, const UniStrAbstract& value) {
    Lock lock(mutex_);
    current_.*field = value;
}

UniStr TaveshCfg::getText(UniStr CfgParams::*field) const {
    Lock lock(mutex_);
    return current_.*field;
}

void TaveshCfg::setCfgMicDevice(const UniStrAbstract& name) {
    setText(&CfgParams::micDevice, name);
}
void TaveshCfg::setCfgSpeakerDevice(const UniStrAbstract& name) {
    setText(&CfgParams::speakerDevice, name);
}
void TaveshCfg::setCfgRingNotifications(const UniStrAbstract& text) {
    setText(&CfgParams::ringNotifications, text);
}
void TaveshCfg::setCfgCameraDevice(const UniStrAbstract& name) {
    setText(&CfgParams::cameraDevice, name);
}
void TaveshCfg::setCfgAecAlgorithm(const UniStrAbstract& name) {
    setText(&CfgParams::aecAlgorithm, name);
}
UniStr TaveshCfg::getCfgMicDevice() const {
    return getText(&CfgParams::micDevice);
}
UniStr TaveshCfg::getCfgSpeakerDevice() const {
    return getText(&CfgParams::speakerDevice);
}
UniStr TaveshCfg::getCfgRingNotifications() const {
    return getText(&CfgParams::ringNotifications);
}
UniStr TaveshCfg::getCfgCameraDevice() const {
    return getText(&CfgParams::cameraDevice);
}
UniStr TaveshCfg::getCfgAecAlgorithm() const {
    return getText(&CfgParams::aecAlgorithm);
}

void TaveshCfg::setInUse(UniStr& name, const UniStrAbstract& value) {
    Lock lock(mutex_);
    name = value;
}

UniStr TaveshCfg::getInUse(const UniStr& name) const {
    Lock lock(mutex_);
    return name;
}

void TaveshCfg::setMicDevice(const UniStrAbstract& name) {
    setInUse(micDeviceInUse_, name);
}
void TaveshCfg::setSpeakerDevice(const UniStrAbstract& name) {
    setInUse(speakerDeviceInUse_, name);
}
void TaveshCfg::setRingNotifications(const UniStrAbstract& text) {
    setInUse(ringNotificationsInUse_, text);
}
void TaveshCfg::setCameraDevice(const UniStrAbstract& name) {
    setInUse(cameraDeviceInUse_, name);
}
void TaveshCfg::setAecAlgorithm(const UniStrAbstract& name) {
    setInUse(aecAlgorithmInUse_, name);
}
UniStr TaveshCfg::getMicDevice() const {
    return getInUse(micDeviceInUse_);
}
UniStr TaveshCfg::getSpeakerDevice() const {
    return getInUse(speakerDeviceInUse_);
}
UniStr TaveshCfg::getRingNotifications() const {
    return getInUse(ringNotificationsInUse_);
}
UniStr TaveshCfg::getCameraDevice() const {
    return getInUse(cameraDeviceInUse_);
}
UniStr TaveshCfg::getAecAlgorithm() const {
    return getInUse(aecAlgorithmInUse_);
}

void TaveshCfg::applyProvisioningReply(const HttpResponse& reply) {
    if (!deployment_.carrierProvisioning) return;
    CfgParams defaults;
    ProvisionedValues values;
    {
        Lock lock(mutex_);
        defaults = defaults_;
        values = provisioned_;
    }
    // Names may be resolved on the way: no lock is held meanwhile.
    provisioning_.apply(reply, core_.isHighEndVideoEnabled(), defaults, values);
    Lock lock(mutex_);
    defaults_ = defaults;
    provisioned_ = values;
}

void TaveshCfg::applySipPublishSettings(const HttpResponse& reply) {
    Lock lock(mutex_);
    ProvisioningReply::applySipPublishSettings(reply, userSettings_);
}

ProvisionedValues TaveshCfg::getProvisionedValues() const {
    Lock lock(mutex_);
    return provisioned_;
}

int TaveshCfg::getNumLines() const {
    Lock lock(mutex_);
    return provisioned_.numLines;
}

int TaveshCfg::checkStackConfiguration() {
    if (deployment_.carrierProvisioning) return 0;
    logger_->info("Checking stack configurations...");
    const CfgParams values = getCfgParams();
    if (values.enableSIP && values.UseSIP) {
        if (values.isSipConfigured()) {
            logger_->info("SIP is correctly configured");
            return 0;
        }
        logger_->error("SIP is not correctly configured.");
    }
    logger_->debug("No stacks initialized.");
    return RESULT_NO_STACK;
}

UniStr TaveshCfg::GuessLocalAddress() {
    LocalAddressInputs inputs;
    uint64_t generation = 0;
    {
        Lock lock(mutex_);
        inputs.useSip = current_.UseSIP;
        inputs.autoSelect = current_.AutoSelectLocalInterface;
        inputs.localAddress = current_.IPlocal;
        inputs.carrierProvisioning = deployment_.carrierProvisioning;
        inputs.redirectServer = redirectServer_;
        inputs.useOutboundProxy = current_.SIP_useOutboundProxy;
        inputs.outboundProxy = current_.SIP_outboundProxy;
        inputs.forceRouting = current_.SIP_forceRouting;
        inputs.useRegistrar = current_.SIP_useRegistrar;
        inputs.registrar = current_.SIP_registrar;
        inputs.localAddresses = localAddresses_;
        generation = generation_;
    }
    // Resolution and the route look-up may take seconds: the store mutex is
    // free meanwhile, so getCfgParams never waits for a resolver.
    const LocalAddressChooser::Choice choice = chooser_.guess(inputs);
    if (choice.store) {
        Lock lock(mutex_);
        // Values replaced meanwhile are chosen for by whoever replaced them.
        if (generation == generation_) current_.IPlocal = choice.address;
    }
    return choice.answer;
}

bool TaveshCfg::getBestLocalAddressFor(const UniStr& server, UniStr& address) {
    return chooser_.bestLocalAddressFor(server, getLocalAddresses(), address);
}

bool TaveshCfg::isCurrentLocalAddressValid() const {
    Lock lock(mutex_);
    return LocalAddressChooser::isValid(current_.IPlocal, localAddresses_);
}

bool TaveshCfg::isLocalAddressValid(const UniStrAbstract& address) const {
    Lock lock(mutex_);
    return LocalAddressChooser::isValid(address, localAddresses_);
}

bool TaveshCfg::refreshLocalAddresses(UniStr& previous, UniStr& current) {
    const UniStrList addresses = network_.localIPv4Addresses();
    bool automatic = false;
    {
        Lock lock(mutex_);
        localAddresses_ = addresses;
        previous = current_.IPlocal;
        automatic = current_.AutoSelectLocalInterface;
    }
    logger_->info("Local IP addresses list: %s",
                  LocalAddressChooser::describeList(addresses).c_str());
    if (automatic) GuessLocalAddress();
    Lock lock(mutex_);
    current = current_.IPlocal;
    return LocalAddressChooser::isValid(current, localAddresses_);
}

UniStrList TaveshCfg::getLocalAddresses() const {
    Lock lock(mutex_);
    return localAddresses_;
}

void TaveshCfg::setRedirectServer(const UniStrAbstract& host) {
    Lock lock(mutex_);
    redirectServer_ = host;
}

// --- carrier sign-in ------------------------------------------------------------

ProvisioningValues TaveshCfg::getProvisioningValues() const {
    ProvisioningValues values = signIn_->values();
    values.password = UniStr();
    return values;
}

UniStr TaveshCfg::getRedirectServer() const {
    Lock lock(mutex_);
    return redirectServer_;
}

void TaveshCfg::setNeedTunnel(bool needTunnel) {
    Lock lock(mutex_);
    defaults_.needTunnel = needTunnel;
}

CfgParams TaveshCfg::applyAcceptedReply(const HttpResponse& reply, const UniStr& login,
                                        const UniStr& password) {
    {
        Lock lock(mutex_);
        defaults_.SIP_authUsername = login;
        defaults_.SIP_authPassword = password;
    }
    applyProvisioningReply(reply);
    applySipPublishSettings(reply);
    CfgParams values;
    {
        Lock lock(mutex_);
        defaults_.normalize();
        values = defaults_;
    }
    storeCurrent(values);
    GuessLocalAddress();
    return getCfgParams();
}

UniStr TaveshCfg::getProvisionedToken() const {
    Lock lock(mutex_);
    return provisioned_.token;
}

void TaveshCfg::setProvisionedToken(const UniStr& token) {
    Lock lock(mutex_);
    provisioned_.token = token;
}

// --- updates and autostart ----------------------------------------------------------

uint64_t TaveshCfg::checkForUpdate() {
    const CfgParams values = getCfgParams();
    UpdateCheck::Inputs inputs;
    inputs.carrierProvisioning = deployment_.carrierProvisioning;
    inputs.upgradeUrl = values.URL_Upgrade;
    inputs.enableUpgrades = values.enableUpgrades;
    inputs.appVersion = core_.getVersion();
    inputs.appBuild = core_.getBuildNumber();
    inputs.platform = CoreIdentity::PLATFORM_KIND_NAME;
    return updateCheck_.checkForUpdate(inputs, [this] { return getVersionToSkip(); });
}

UniStr TaveshCfg::getVersionToSkip() {
    return file_.readKey(KEY_VERSION_TO_SKIP);
}

bool TaveshCfg::setVersionToSkip(const UniStrAbstract& version) {
    return file_.writeKey(KEY_VERSION_TO_SKIP, version);
}

void TaveshCfg::refreshAutostart() {
    deferAutostart_.store(false);
    const bool autostart = getCfgParams().autostart;
    logger_->info("Application autostart set to %s", autostart ? "enabled" : "disabled");
    setLoginItem(autostart);
}

bool TaveshCfg::startUpdate() {
    UpdateHost* host = core_.getUpdateHost();
    TaveshUpdate::Setup setup;
    setup.host = host;
    setup.url = signIn_->state().get().updateFileUrl;
    setup.certificate = deployment_.carrierProvisioning ? &certificate_ : nullptr;
    setup.connection = &connectionSettings_;
    setup.beforeLaunch = [this] { refreshAutostart(); };
    std::lock_guard<std::mutex> lock(updateMutex_);
    if (update_ != nullptr) {
        update_->stop(true);
        update_->release();
        update_ = nullptr;
    }
    if (host == nullptr) {
        logger_->error("No update host: the update is not downloaded");
        return false;
    }
    update_ = new TaveshUpdate(std::move(setup));
    return update_->start();
}

void TaveshCfg::stopUpdate() {
    std::lock_guard<std::mutex> lock(updateMutex_);
    if (update_ != nullptr) update_->stop(false);
}
