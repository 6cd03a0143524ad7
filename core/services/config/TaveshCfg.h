#pragma once

#include <vector>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/text/UniStr.h"
#include "base/text/UniStrList.h"
#include "base/thread/UniMutex.h"
#include "net/socket/DSocketAddr.h"
#include "services/clientapi/ClientApiRequests.h"
#include "services/clientapi/UpdateCheck.h"
#include "services/config/CfgFile.h"
#include "services/config/CfgFileKeys.h"
#include "services/config/LocalAddressChooser.h"
#include "services/config/ProvisioningReply.h"
#include "services/host/ConfigStoreHost.h"
#include "services/host/ConnectionSettings.h"
#include "services/host/LogInRequest.h"
#include "services/provisioning/CarrierCertificate.h"
#include "services/provisioning/ProvisioningServers.h"
#include "services/provisioning/ProvisioningSignIn.h"
#include "services/provisioning/ProvisioningStore.h"
#include "services/secret/ProtectedValues.h"
#include "settings/CfgParams.h"
#include "settings/UserSettingsParams.h"

class HttpAction;
class HttpRequestRunner;
class HttpResponse;
class MillisecondClock;
class SSOFlowHandler;
class TaveshUpdate;
class UniLogger;
class UniTimerManager;
class UrlOpener;

// What the store runs on besides its host: the network, the HTTP client,
// the browser, the clock and timers of the single-sign-on flow, and the
// random source of the server rotation. Null (or empty): the system's.
struct TaveshCfgSeams {
    LocalNetwork* network = nullptr;
    HttpRequestRunner* runner = nullptr;
    UrlOpener* browser = nullptr;
    MillisecondClock* clock = nullptr;
    UniTimerManager* timerManager = nullptr;
    int ssoTimerCheckMs = 1000;
    ProvisioningServers::RandomIndex random;
};

// The configuration store of the core. It builds the deployment's defaults,
// keeps the values in force, loads and saves them in the product-named INI
// file (keeping every other key and section of the file), keeps passwords
// protected at rest, applies new values by re-initialising exactly the parts
// of the core that changed, fills the defaults from a provisioning reply and
// chooses the local IPv4 address. Every part of the core reads its settings
// from a copy of the store's current record (getCfgParams).
//
// Its mechanisms live in owned helpers: the file and its mutex (CfgFile),
// the keys of the section (CfgFileKeys), the protected values
// (ProtectedValues), the decision of what an apply re-initialises
// (CfgApplyPlan), the provisioning reply (ProvisioningReply) and the local
// address choice (LocalAddressChooser). What the store asks of the core goes
// through ConfigStoreHost.
//
// In the carrier-provisioned deployment the store is also the sign-in: the
// carrier certificate, the connection settings, the sign-in's state with the
// cluster probe and the exchange (ProvisioningSignIn, which reaches the store
// through ProvisioningStore), the client-API requests, the update check and
// the single-sign-on flow (SSOFlowHandler, with its cookie store and
// loopback server) are owned here, and their operations keep their
// names on the store.
//
// Threads: used from the core's start-up thread, the JSON worker (applying
// settings) and the core's event thread; nearly every subsystem, media
// threads included, takes getCfgParams. One recursive store mutex guards the
// records, the user settings, the device names, the local address list and
// the provisioned values, and is held only for copies and short updates:
// never while the file is read or written (the file has its own mutex, taken
// after the store mutex is released), never while a name is resolved, and
// never while the host is called.
struct CfgField;

class TaveshCfg : public ProvisioningStore {
public:
    static constexpr const char* LOGGER_NAME = "TaveshCfg";
    static constexpr const char* DEFAULT_SIP_ALIAS = "username";
    static constexpr int DEFAULT_MAX_RATE = 4096000;  // bit/s
    // Keys of the section read and written one at a time by their accessors.
    static constexpr const char* KEY_LOGIN_USER = "loginUser";
    static constexpr const char* KEY_LOGIN_DATA = "loginData";
    static constexpr const char* KEY_LAST_USER_TCS = "lastUserTCS";

    static constexpr const char* KEY_VERSION_TO_SKIP = "versionToSkip";

    explicit TaveshCfg(ConfigStoreHost& core);
    // With a network of the caller's (tests script resolution and routes).
    TaveshCfg(ConfigStoreHost& core, LocalNetwork& network);
    TaveshCfg(ConfigStoreHost& core, const TaveshCfgSeams& seams);
    ~TaveshCfg() override;

    TaveshCfg(const TaveshCfg&) = delete;
    TaveshCfg& operator=(const TaveshCfg&) = delete;

    const DeploymentSettings& getDeploymentSettings() const { return deployment_; }
    const UniStr& getFilePath() const { return file_.getPath(); }
    const UniStr& getSection() const { return file_.getSection(); }
    // The proxy parameters of the store's HTTPS requests.
    ConnectionSettings& getConnectionSettings() { return connectionSettings_; }
    // The protected values at rest and their key file, for the other stores
    // of the configuration folder that keep secrets under the same key.
    ProtectedValues& getProtectedValues() { return secrets_; }

    // The defaults normalised and copied into the values in force, then the
    // local address chosen.
    void resetCurrentToDefaults();
    // Reads the section into the values in force (normalised, the local
    // address chosen again); false, with nothing changed, when the file
    // cannot be read.
    bool load() override;
    // Writes the values in force into the section; false when the file cannot
    // be read or written, or a secret could not be protected.
    bool save();
    // A copy of the values in force, taken under the store mutex.
    CfgParams getCfgParams() const override;
    CfgParams getDefaultCfgParams() const;
    // Whether the section holds "cameraDevice" (false when the file cannot be
    // read): without it the user configuration counts as invalid.
    bool hasCameraDeviceKey();

    // Keys of the file read and written one at a time; an empty value removes
    // the key, a file that cannot be read gives the empty text and takes no
    // write. The login data are bytes, kept protected.
    UniStr getLoginUser();
    bool setLoginUser(const UniStrAbstract& user);
    UniStr getLoginData();
    bool setLoginData(const UniStrAbstract& data);
    // Cached: the file is read only while the cache is empty.
    UniStr getLastUserTCS();
    bool setLastUserTCS(const UniStrAbstract& list) override;
    UniStr getAccessPassword() const;

    // IPNAT parsed as an IPv4 address with an optional port.
    DSocketAddr getNatAddress() const;

    // Applies new values: normalises them (in place), stores and saves them
    // and re-initialises exactly what changed. 0 applied; 1 refused (with
    // refuseEndpointRestart, when the SIP endpoint would restart or its call
    // rates change), in which case nothing was stored.
    int setCfgParams(CfgParams& values, bool skipAudioReinit, bool skipVideoReinit,
                     bool refuseEndpointRestart);

    bool setUserSettings(const UserSettingsParams& settings);
    bool hasUserSettings() const;
    UserSettingsParams getUserSettings() const override;

    // The devices the configuration names (on the values in force).
    void setCfgMicDevice(const UniStrAbstract& name);
    void setCfgSpeakerDevice(const UniStrAbstract& name);
    void setCfgRingNotifications(const UniStrAbstract& text);
    void setCfgCameraDevice(const UniStrAbstract& name);
    void setCfgAecAlgorithm(const UniStrAbstract& name);
    UniStr getCfgMicDevice() const;
    UniStr getCfgSpeakerDevice() const;
    UniStr getCfgRingNotifications() const;
    UniStr getCfgCameraDevice() const;
    UniStr getCfgAecAlgorithm() const;
    // The devices actually in use.
    void setMicDevice(const UniStrAbstract& name);
    void setSpeakerDevice(const UniStrAbstract& name);
    void setRingNotifications(const UniStrAbstract& text);
    void setCameraDevice(const UniStrAbstract& name);
    void setAecAlgorithm(const UniStrAbstract& name);
    UniStr getMicDevice() const;
    UniStr getSpeakerDevice() const;
    UniStr getRingNotifications() const;
    UniStr getCameraDevice() const;
    UniStr getAecAlgorithm() const;

    // Fills the defaults from a provisioning reply (carrier provisioning only).
    void applyProvisioningReply(const HttpResponse& reply);
    // The server's grants of the user settings.
    void applySipPublishSettings(const HttpResponse& reply);
    ProvisionedValues getProvisionedValues() const;
    int getNumLines() const;

    // 0 when the stack is configured (or the carrier configures it), 0x2000
    // when SIP is not used or not configured.
    int checkStackConfiguration();
    static constexpr int RESULT_NO_STACK = 0x2000;

    // Chooses the local address and stores it; the chosen text, empty when no
    // IP protocol is enabled or nothing was found.
    UniStr GuessLocalAddress();
    bool getBestLocalAddressFor(const UniStr& server, UniStr& address) override;
    bool isCurrentLocalAddressValid() const;
    bool isLocalAddressValid(const UniStrAbstract& address) const;
    // Reads the host's addresses again, chooses again in automatic mode, and
    // answers whether the local address is valid.
    bool refreshLocalAddresses(UniStr& previous, UniStr& current);
    UniStrList getLocalAddresses() const;
    // The server a registration redirect names (empty clears it).
    void setRedirectServer(const UniStrAbstract& host);

    void setDeferAutostart(bool defer) { deferAutostart_.store(defer); }
    bool isDeferAutostart() const { return deferAutostart_.load(); }

    // --- carrier sign-in (ProvisioningSignIn) -------------------------------
    // The credential setters of the core. The login may carry an override:
    // "<login>_SRVIP_<address>" or "<login>_SRV_<server name>".
    void setUserLogin(const UniStr& text) { signIn_->setUserLogin(text); }
    void setUserPassword(const UniStr& password) { signIn_->setUserPassword(password); }
    void setUserDefinedServerList(const UniStr& list) { signIn_->setUserDefinedServerList(list); }

    // The result mask of a sign-in (CoreResult), 0 when the configuration
    // was received and applied.
    uint64_t internal_performTCSProvisioningPhase(LogInRequest* request, bool useRedirectServer,
                                                  bool needTunnel) {
        return signIn_->internal_performTCSProvisioningPhase(request, useRedirectServer,
                                                             needTunnel);
    }
    uint64_t internal_stabilizeForProvisioning(LogInRequest& request, bool useRedirectServer,
                                               bool needTunnel) {
        return signIn_->internal_stabilizeForProvisioning(request, useRedirectServer, needTunnel);
    }
    uint64_t internal_determineSupportedLogInTypes(int attempted, int& supported,
                                                   bool useRedirectServer, bool needTunnel) {
        return signIn_->internal_determineSupportedLogInTypes(attempted, supported,
                                                              useRedirectServer, needTunnel);
    }
    uint64_t prepareProvisioningServers(ProvisioningServerSet& servers, UniStrList& addresses,
                                        bool needTunnel, bool useRedirectServer) {
        return signIn_->prepareProvisioningServers(servers, addresses, needTunnel,
                                                   useRedirectServer);
    }
    bool refreshProvisioningToken() { return signIn_->refreshProvisioningToken(); }
    uint64_t getLogInCookie(UniStr& cookie) { return signIn_->getLogInCookie(cookie); }
    // What the last sign-in found (the password left out).
    ProvisioningValues getProvisioningValues() const;
    bool isPellamorMode() const { return signIn_->values().pellamorMode; }
    bool isRFC4796PresentationMode() const { return signIn_->values().rfc4796Presentation; }

    // The cluster probe (created and deleted by the core's events).
    void createClusterProbe(const DSocketAddr& dnsServer = DSocketAddr()) {
        signIn_->createClusterProbe(dnsServer);
    }
    void deleteClusterProbe() { signIn_->deleteClusterProbe(); }
    UniStr getPDSFQDN(const UrlList& urls, const UniStr& domain) {
        return signIn_->getPDSFQDN(urls, domain);
    }

    // --- client API, updates, autostart ---------------------------------------
    bool prepareClientApiRequest(const UniStr& api, HttpAction& request, UniStr& error) {
        return clientApi_.prepareClientApiRequest(api, request, error);
    }
    bool prepareStatisticsRequest(HttpAction& request, UniStr& error) {
        return clientApi_.prepareStatisticsRequest(request, error);
    }
    bool prepareLogUploadRequest(const UniStr& path, HttpAction& request, UniStr& error) {
        return clientApi_.prepareLogUploadRequest(path, request, error);
    }
    bool sendClientApiRequest(HttpAction& request, UniStr& index, HttpResponse& reply,
                              UniStr& error) {
        return clientApi_.sendClientApiRequest(request, index, reply, error);
    }
    // 0, CORE_RESULT_ERR_UPDATE_FORCED or CORE_RESULT_ERR_UPDATE_CONDITIONAL.
    uint64_t checkForUpdate();
    // "versionToSkip" of the file (empty when it cannot be read); setting it
    // writes the file.
    UniStr getVersionToSkip();
    bool setVersionToSkip(const UniStrAbstract& version);
    // The application as a login item of the session, or not.
    void setLoginItem(bool enable) { core_.setLoginItem(enable); }
    // Clears deferAutostart and applies the autostart setting.
    void refreshAutostart();
    // Replaces the update downloader by a new one for the update-file URL
    // and starts it; false when the core has no update host or the download
    // cannot start. stopUpdate asks the current one to stop.
    bool startUpdate();
    void stopUpdate();

    // --- single sign-on ---------------------------------------------------------
    // The flow the JSON channel hands its commands to; none outside the
    // carrier-provisioned deployment.
    SSOFlowHandler* getSSOFlow() { return ssoFlow_.get(); }

    // --- ProvisioningStore ------------------------------------------------------
    UniStr getRedirectServer() const override;
    void setNeedTunnel(bool needTunnel) override;
    CfgParams applyAcceptedReply(const HttpResponse& reply, const UniStr& login,
                                 const UniStr& password) override;
    UniStr getProvisionedToken() const override;
    void setProvisionedToken(const UniStr& token) override;

private:
    // Logs each value the normalisation of a load replaced.
    void logReplaced(const std::vector<const CfgField*>& inFile, const CfgParams& found,
                     const CfgParams& used);
    CfgFileContext fileContext();
    void buildDefaults();
    void storeCurrent(const CfgParams& values);
    void setText(UniStr CfgParams::*field, const UniStrAbstract& value);
    UniStr getText(UniStr CfgParams::*field) const;
    void setInUse(UniStr& name, const UniStrAbstract& value);
    UniStr getInUse(const UniStr& name) const;
    void postEvent(int kind);

    ConfigStoreHost& core_;
    LocalNetwork& network_;
    HttpRequestRunner& runner_;
    UniLogger* logger_;
    const DeploymentSettings deployment_;
    ConnectionSettings connectionSettings_;
    CfgFile file_;
    ProtectedValues secrets_;
    CfgFileKeys fileKeys_;
    LocalAddressChooser chooser_;
    ProvisioningReply provisioning_;

    mutable UniMutex mutex_;
    CfgParams defaults_;
    CfgParams current_;
    // Counts replacements of the values in force, so that a local address
    // chosen from older values is not stored over newer ones.
    uint64_t generation_ = 0;
    UserSettingsParams userSettings_;
    bool userSettingsReceived_ = false;
    UniStr micDeviceInUse_;
    UniStr aecAlgorithmInUse_;
    UniStr speakerDeviceInUse_;
    UniStr ringNotificationsInUse_;
    UniStr cameraDeviceInUse_;
    UniStrList localAddresses_;
    UniStr redirectServer_;
    UniStr accessPassword_;
    UniStr lastUserTCS_;
    ProvisionedValues provisioned_;
    std::atomic<bool> deferAutostart_{false};

    // The sign-in's helpers, made after everything above and gone before it.
    CarrierCertificate certificate_;
    std::unique_ptr<ProvisioningSignIn> signIn_;
    ClientApiRequests clientApi_;
    UpdateCheck updateCheck_;
    std::unique_ptr<SSOFlowHandler> ssoFlow_;
    // The current downloader (one reference), under its own mutex; stopped
    // with waiting before it is released.
    std::mutex updateMutex_;
    TaveshUpdate* update_ = nullptr;
};
