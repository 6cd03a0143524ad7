#pragma once

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "app/tests/support/AppTestFolders.h"
#include "devices/files/FileMediaDevices.h"

// What a core signed in through the fake carrier (at 127.0.0.2, in the
// suite's network namespace) starts from: the deployment that names the
// carrier and trusts its certificate, and a user configuration that names
// the file devices (the configuration check asks for the camera's key before
// the start ends).
namespace carrier_deployment {

// A certificate's DER bytes as base64: the PEM's body on one line.
inline std::string pemBody(const std::string& pem) {
    std::istringstream lines(pem);
    std::string line;
    std::string body;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] != '-') body += line;
    }
    return body;
}

inline void write(const AppTestFolders& folders, const std::string& carrierCaPem) {
    std::ofstream(folders.folder("resources") + "deployment.ini")
        << "carrierProvisioning=1\nserverList=*127.0.0.2\ntcsCertificate=" << pemBody(carrierCaPem)
        << "\n";
    mkdir((folders.folder("config") + "Tavesh").c_str(), 0700);
    std::ofstream(folders.folder("config") + "Tavesh/Tavesh.ini")
        << "[QUENBIT]\nenableAEC=0\nautostart=0\nmicDevice=" << FileMediaDevices::kMicrophone
        << "\nspeakerDevice=" << FileMediaDevices::kLoudspeaker
        << "\ncameraDevice=" << FileMediaDevices::kCamera << "\nringNotifications=[]\n";
}

}  // namespace carrier_deployment
