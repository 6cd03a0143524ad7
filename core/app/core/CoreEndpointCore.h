#pragma once

#include "app/core/CoreContext.h"
#include "calls/host/EndpointCore.h"

// The core object as its endpoint handlers see it. The read side is the
// core's: the configuration in force, the Pellamor and carrier-server modes,
// the number of lines and the version. Registration changes (with the
// registrar's address when the stack gives one) go to the core object's
// reactions, credentials requests to the application, and none once the
// core is shutting down;
// core events go to the core's event queue; the carrier side of the
// registration recovery is CoreEndpointProvisioning.
class CoreEndpointCore : public EndpointCore {
public:
    CoreEndpointCore(CoreContext& context, EndpointProvisioning& provisioning)
        : context_(context), provisioning_(provisioning) {}

    void onChangeRegStatus(int event, int detail, int protocolCode,
                           const DSocketAddr* serverAddress, const UniStr& verbose) override;
    void postCoreEvent(int kind, const UniStr& parameter) override;
    void requestCredentials(CredentialsRequester* handler, const UniStr& realm,
                            const UniStr& userHint, const UniStr& passwordHint) override;
    CfgParams getCfgParams() const override;
    bool isPellamorMode() const override;
    bool isCarrierServerMode() const override { return context_.deployment.carrierProvisioning; }
    int getNumLines() const override;
    UniStr getVersion() const override;
    EndpointProvisioning* getProvisioning() override { return &provisioning_; }
    // The service's packages go to the core's dispatch
    // (TaveshCoreServerPackages.cpp).
    bool onPublishReceived(const UniStr& eventType, const UniStr& contentType, const UniBody& body,
                           TlcCall* call) override;
    // The chat reports go to the core's chat (TaveshCoreChat.cpp).
    void onXmppReport(int kind, TlcXmppPayload* payload) override;

private:
    CoreContext& context_;
    EndpointProvisioning& provisioning_;
};
