#pragma once

#include <atomic>
#include <cstdint>

#include "base/text/UniStr.h"
#include "base/thread/UniMutex.h"
#include "callcontrol/endpoint/TlcRegClient.h"
#include "sip/api/SIPRegistrationClient.h"
#include "sip/auth/SIPSecurityContext.h"

// This endpoint's own registration with a SIP registrar: the account (user
// name and domain), the endpoint id ("epid"), the REGISTER sequence and the
// PUBLISH counters that the SIP manager puts into its requests, and the NTLM
// or Kerberos security context of client authentication. Its timer is the
// refresh timer: when it fires the endpoint registers again.
//
// Threads: the application's thread sets it up before the first gkRegister;
// the SIP manager reads it on endpoint and authentication threads; the timer
// fires on the timer thread. Texts set after creation are guarded by a leaf
// mutex; counters are atomics; the security context has its own mutex.
class TlcRegClientLocalSIP : public TlcRegClientLocal, public SIPRegistrationClient {
public:
    // The most text signature() signs.
    static constexpr int kMaxSignedBytes = 1024;

    // timerManager: null means the process's.
    explicit TlcRegClientLocalSIP(TlcEndpoint* endpoint, UniTimerManager* timerManager = nullptr);

    int addRef() override { return ReferencedObject::addRef(); }
    int release() override { return ReferencedObject::release(); }

    // The TlcRegClient text, then ", username: ", ", domain: ", ", epid: ".
    UniStr toString() const override;
    // The refresh timer: logs and queues the endpoint's gkRegister(this).
    void onEvent(EvEvent* event) override;

    UniStr getUsername() const;
    UniStr getDomain() override;
    // "user@domain": user name and domain change (split at the first at
    // sign); "user": only the user name changes.
    void setAccount(const UniStr& text);
    void setDomain(const UniStr& domain);
    UniStr getAccountText() const;
    void setAccountText(const UniStr& text);
    UniStr getRegistrationText() const;
    void setRegistrationText(const UniStr& text);
    void setProxyReplace(bool on) { proxyReplace_.store(on); }
    // The registrar was configured with the prefix "lcs:": presence goes to
    // it as a category publication, and the Contact asks the proxy to
    // replace it, as with setProxyReplace.
    void setLcsMode(bool on) { lcsMode_.store(on); }
    int getPublicationId() const { return publicationId_; }
    int getPublicationVersion() const { return publicationVersion_.load(); }
    // The version for the next PUBLISH (counts from 1).
    int nextPublicationVersion() { return publicationVersion_.fetch_add(1) + 1; }
    // The CSeq the next REGISTER will use.
    int peekNextCSeq() const { return nextCSeq_.load(); }

    // ---- SIPRegistrationClient ----------------------------------------------------
    int getState() override { return TlcRegClient::getState(); }
    UniStr getUser() override { return getUsername(); }
    UniStr getEpid() override { return epid_; }
    bool isProxyReplace() override { return proxyReplace_.load() || lcsMode_.load(); }
    bool isLcsMode() override { return lcsMode_.load(); }
    int takeNextCSeq() override { return nextCSeq_.fetch_add(1); }
    UniStr getCallId() override;
    void setCallId(const UniStr& callId) override;
    void startRefreshTimer(int seconds) override { restartTimer(seconds); }
    void stopRefreshTimer() override { stopTimer(); }
    SIPSecurityContext* getSecurityContext() override { return &securityContext_; }

    // ---- Security context (client authentication) ----------------------------------
    // Without a context each answers false, an empty text or 0.
    bool hasSecurityContext() { return securityContext_.hasContext(); }
    // extra is not used by the schemes supported here (NTLM, Kerberos).
    bool createSecurityContext(const UniStr& scheme, const UniStr& realm, const UniStr& extra,
                               const UniStr& targetName, const UniStr& user, const UniStr& domain,
                               const UniStr& password);
    void setGssapiData(const UniStr& data);
    void setOpaque(const UniStr& opaque);
    UniStr getOpaque();
    bool step();
    UniStr getRealm();
    UniStr getTargetName();
    UniStr getGssapiData();
    bool hasGssapiDataToSend();
    int getCnum();
    int nextCnum();
    // Empty for a text longer than kMaxSignedBytes.
    UniStr signature(const UniStr& text);
    void setContextFlag(bool on);

protected:
    ~TlcRegClientLocalSIP() override = default;

private:
    const UniStr epid_;
    const int publicationId_;
    mutable UniMutex textMutex_;  // leaf: the texts below
    UniStr username_;
    UniStr domain_;
    UniStr accountText_;
    UniStr registrationText_;
    UniStr callId_;
    std::atomic<int> nextCSeq_{1};
    std::atomic<int> publicationVersion_{0};
    std::atomic<bool> proxyReplace_{false};
    std::atomic<bool> lcsMode_{false};
    SIPSecurityContext securityContext_;
};
