#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <atomic>
#include <memory>

#include "devices/files/FileMediaDevices.h"
#include "ui/bridge/listener/TaveshCoreListener.h"

namespace bridge_test {

// The application's first-run part in a live test: a core that asks for its
// mandatory configuration gets the account and the registrar (every core
// that asks, or only the first); everything goes on to the next delegate.
class StandaloneFirstRun : public bridge::TaveshCoreListenerDelegate {
public:
    StandaloneFirstRun(std::shared_ptr<bridge::TaveshCoreListenerDelegate> next,
                       QJsonObject settings, bool everyCore)
        : next_(std::move(next)), settings_(std::move(settings)), everyCore_(everyCore) {}

    void didReceiveEvent(bridge::TaveshCoreListener& listener,
                         std::shared_ptr<const bridge::JSONEvent> event) override {
        const QJsonObject all = event->dictRepresentation();
        if (all.value("event").toString() == "coreSettingsNotification" &&
            all.value("details").toObject().value("notification").toString() ==
                "missing_mandatory_configuration" &&
            (everyCore_ || asked == 0)) {
            ++asked;
            listener.processCommand("setCoreSettings", QJsonObject{{"reinitEndpoints", true},
                                                                   {"reinitAudioSubsystem", true},
                                                                   {"reinitVideoSubsystem", true},
                                                                   {"coreSettings", settings_}});
        }
        next_->didReceiveEvent(listener, std::move(event));
    }
    void didReceiveResponse(bridge::TaveshCoreListener& listener,
                            std::shared_ptr<const bridge::JSONResponse> response) override {
        next_->didReceiveResponse(listener, std::move(response));
    }

    // How many configuration requests were answered.
    std::atomic<int> asked{0};

private:
    std::shared_ptr<bridge::TaveshCoreListenerDelegate> next_;
    QJsonObject settings_;
    bool everyCore_;
};

// alice's standalone SIP account (UDP on sipPort) at a registrar on
// 127.0.0.1:registrarPort, on the file devices, without the echo canceller.
inline QJsonObject aliceAtLoopbackRegistrar(int sipPort, int registrarPort) {
    return QJsonObject{{"useSIP", true},
                       {"sip_alias", "alice"},
                       {"sip_authUsername", "alice"},
                       {"sip_displayName", "Alice"},
                       {"sip_localport", QString::number(sipPort)},
                       {"sip_useRegistrar", true},
                       {"sip_registrar", "127.0.0.1"},
                       {"sip_customportRegistrar", QString::number(registrarPort)},
                       {"sip_useUDP", true},
                       {"sip_useTCP", false},
                       {"sip_useTLS", false},
                       {"autoSelectLocalInterface", false},
                       {"ipLocal", "127.0.0.1"},
                       {"useAEC", false},
                       {"useDEN", false},
                       {"micDevice", FileMediaDevices::kMicrophone},
                       {"speakerDevice", FileMediaDevices::kLoudspeaker},
                       {"cameraDevice", FileMediaDevices::kCamera}};
}

}  // namespace bridge_test
