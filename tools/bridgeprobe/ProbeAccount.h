/*
 * Turns two port numbers into the complete JSON settings object for the near side's core, so runs
 * differ only in the ports they pass.
 */
#pragma once
// The near side's standalone account in the probe's runs: alice at the
// loopback kamailio over UDP, on the file devices.
#include <QtCore/QJsonObject>
#include <QtCore/QString>

#include "devices/files/FileMediaDevices.h"

namespace bridgeprobe {

inline QJsonObject aliceCoreSettings(int nearPort, int registrarPort) {
    return QJsonObject{{"useSIP", true},
                       {"sip_alias", "alice"},
                       {"sip_authUsername", "alice"},
                       {"sip_displayName", "Alice"},
                       {"sip_localport", QString::number(nearPort)},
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

}  // namespace bridgeprobe
